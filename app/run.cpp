#include "run.hpp"

#include <cstdio>

namespace app {

int run(int /*argc*/, char** /*argv*/) {
  // The window shell is not built yet: say what this build is and stop.
  std::printf("VudovoVeviz %s\n", VUDOVOVEVIZ_VERSION);
  return 0;
}

}  // namespace app
