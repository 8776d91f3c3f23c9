#pragma once
// The module messages the engine sends through handleMessage. A message is recognised by the
// address of its shared text, not by its characters: pass these constants themselves.

namespace Krv {

// Sent to every module once a whole patch has been read, so that every link target exists.
inline constexpr char kFinalizeLoadState[] = "FinalizeLoadState";

} // namespace Krv
