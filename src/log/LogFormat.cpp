// The accepted path of the formatted writes (see <Korvane/LogFormat.h>).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "Korvane/Log.h"

namespace Korvane {

std::int32_t cLog::WriteFormattedLine(std::uint32_t flags, std::int32_t code, const char* line,
                                      std::size_t length) {
  return WriteAccepted(flags, code, std::string_view(line, length));
}

}  // namespace Korvane
