// The accepted path of the formatted writes (see <Korvane/LogFormat.h>).
#include <cstddef>
#include <cstdint>

#include "Korvane/Log.h"

namespace Korvane {

// The formatted line is zero-terminated, so the native write takes it as
// it is; it reads the line up to its first zero byte.
std::int32_t cLog::WriteFormattedLine(std::uint32_t nFlags, std::int32_t code, const char* line,
                                      std::size_t length) {
  static_cast<void>(length);
  return write(nFlags, code, line);
}

}  // namespace Korvane
