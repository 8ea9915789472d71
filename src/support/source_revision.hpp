// The source revision the program was built from: the git revision of the
// checkout at build time (with "-dirty" when it had uncommitted changes),
// "unknown" when it was built outside a checkout.
#pragma once

namespace zeplix {

const char* source_revision();

}  // namespace zeplix
