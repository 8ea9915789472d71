#include "support/source_revision.hpp"

#include "source_revision_value.hpp"  // generated in the build tree at every build

namespace zeplix {

const char* source_revision() { return ZEPLIX_SOURCE_REVISION; }

}  // namespace zeplix
