#pragma once
// The project of an engine plug-in instance: its contents and host-parameter map. Modules find it
// through the engine hub's project lookup when they attach.

namespace Krv {

class KrvProject;

} // namespace Krv
