#pragma once
// Bounded text exchange with a host. Every text this plug-in writes into a buffer the host owns
// goes through copyHostText with one of the sizes below, so no copy can run past what a host
// hands over and every text is terminated.

#include "plugin/vst/VstInterface.h"

#include <cstddef>
#include <string_view>

// Buffer sizes in bytes, terminator included.
constexpr std::size_t kHostProgramNameSize = kVstMaxProgNameLen + 1; // 24 characters
constexpr std::size_t kHostEffectNameSize = kVstMaxEffectNameLen; // 31 characters
constexpr std::size_t kHostVendorStringSize = kVstMaxVendorStrLen;
constexpr std::size_t kHostProductStringSize = kVstMaxProductStrLen;

// Parameter names, labels and display texts: the one bound for all three, everywhere in the
// project. The published limit of 8 bytes cuts real names short and hosts pass larger buffers in
// practice (64 bytes and more); 32 bytes keep every name of this plug-in whole.
constexpr std::size_t kHostParamTextSize = 32;

// Copies at most size - 1 bytes of text into dst and terminates it; size 0 writes nothing.
void copyHostText(char* dst, std::string_view text, std::size_t size) noexcept;

// The text of a zero-terminated host buffer, reading at most maxChars bytes of it.
std::string_view readHostText(const char* src, std::size_t maxChars) noexcept;
