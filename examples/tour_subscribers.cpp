// The ready-made subscribers: a console and a rotating file behind a
// background thread, fed by formatted writes.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include <Korvane/Log.h>
#include <Korvane/LogFormat.h>
#include <Korvane/Subscribers.h>

namespace korvane_demo {
namespace {

constexpr std::uint32_t kInfo = 0x1;
constexpr std::uint32_t kDebug = 0x2;

}  // namespace

void TourSubscribers(std::ostream& out) {
  std::string folder = (std::filesystem::temp_directory_path() / "korvane-tour-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return;
  const std::filesystem::path path = std::filesystem::path(folder) / "client.log";
  out.flush();  // the console subscriber writes to the descriptor itself
  {
    auto log = std::make_shared<Korvane::cLog>(kInfo, false);  // no time prefix, for the tour
    // Standard output, with the code column: "7\talice sent 0 bytes".
    auto console = std::make_shared<Korvane::StreamSubscriber>(STDOUT_FILENO, true);
    // At most 64 bytes a file, two old ones kept: client.log.1, client.log.2.
    Korvane::FileSubscriberOptions options;
    options.max_size = 64;
    options.max_files = 2;
    auto file = std::make_shared<Korvane::FileSubscriber>(path, options);
    // The writing thread only queues the record; a background thread writes the file.
    auto background = std::make_shared<Korvane::AsyncSubscriber>(file);
    log->add__event_log(console->Handler());
    log->add__event_log(background->Handler());

    for (int i = 0; i < 6; ++i) log->write(kInfo, 7, "{} sent {} bytes", "alice", 1000 * i);
    log->write(kDebug, "{} is not formatted: its category is off", "this");

    background->Flush();  // every record queued so far is in the file
    log->remove__event_log(background->Handler());
    log->remove__event_log(console->Handler());
  }  // the last references go here, outside any write: the thread is joined
  for (const char* name : {"client.log", "client.log.1", "client.log.2", "client.log.3"}) {
    const std::filesystem::path p = std::filesystem::path(folder) / name;
    if (std::filesystem::exists(p)) {
      out << "subscribers: " << name << " holds " << std::filesystem::file_size(p) << " bytes\n";
    }
  }
  std::filesystem::remove_all(folder);
}

}  // namespace korvane_demo
