// Export files written whole or not at all: the contents go to a temporary
// file beside the destination, which is renamed into place once every byte
// is written and the file is closed. A run that fails or is killed leaves
// no partial file under the destination's name.
#pragma once

#include <string>
#include <string_view>

namespace zeplix {

// Writes `contents` to `path`; throws OutputFailure naming `path` and the
// reason. The null device is written directly (it cannot be replaced).
void write_file_atomically(const std::string& path, std::string_view contents);

}  // namespace zeplix
