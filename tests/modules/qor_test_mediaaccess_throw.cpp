// The test media-access module built as C++, whose WExtMediaAccess_OpenFilePath_1 throws: the
// library must catch what leaves a module.
#include <cstdint>
#include <stdexcept>

#include "QOR/QORMediaAccess.h"

using namespace QOR;

#define QOR_TEST_MA_OPEN_THROWS 1
#include "qor_test_mediaaccess.c"
