// A host as small as can be: one acquisition service capturing context 5
// from our sampler, until it is killed. It writes the sampler's process id
// into the file that ACQUISITION_HOST_REPORT names.
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "ipc/channel_names.h"
#include "platform/text/wide_text.h"
#include "support/test_access.h"

int main() {
  const char* report = std::getenv("ACQUISITION_HOST_REPORT");
  if (report == nullptr) return 2;
  static acquisition::kelvAudioAcquisition service(1);
  service.init(424'242);
  if (!service.startMIc(false, 5)) return 3;
  const std::wstring prefix = acquisition::testAccess(service).instancePrefix();
  const std::string pid = platform::toUtf8(prefix.substr(ipc::samplerCommandLine(1).size()));
  {
    std::ofstream out(std::string(report) + ".part");
    out << pid;
  }
  std::rename((std::string(report) + ".part").c_str(), report);
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(60));
}
