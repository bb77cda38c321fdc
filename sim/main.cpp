// tw-sim: runs the local stand-in of the platform until interrupted.
#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <thread>

#include "server/sim.h"

int main(int argc, char** argv) {
  using tw::sim::Sim;
  auto opts = tw::sim::ParseSimOptions(std::vector<std::string>(argv + 1, argv + argc));
  if (!opts) {
    std::cerr << "tw-sim: " << opts.error().message() << "\n";
    return 2;
  }
  if (opts->help) {
    std::cout << tw::sim::SimUsage();
    return 0;
  }

  // Every thread the server starts inherits this mask, so the signals reach
  // only the waiting thread below, which shuts the server down in order.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  Sim sim(*opts);
  if (auto err = sim.Bind()) {
    std::cerr << "tw-sim: " << err->message() << "\n";
    return 1;
  }

  const std::string url = sim.url();
  std::cout << "tw-sim: Tarnwick stand-in listening on " << url << "\n"
            << "  auth server and deployment manager: " << url << "\n"
            << "  state directory: " << sim.state_dir() << (opts->state_dir.empty() ? " (temporary)" : "") << "\n"
            << "  demo account: " << opts->email << "  password: " << opts->password << "\n"
            << "  access tokens live " << opts->token_ttl << " s\n";
  if (!sim.startup_api_key().empty()) std::cout << "  API key: " << sim.startup_api_key() << "\n";
  if (!opts->releases_dir.empty()) std::cout << "  release download base: " << url << "/downloads/tw/\n";
  std::cout << "Point tw at it:\n"
            << "  export TW_AUTH_URL=" << url << " TW_DEPLOYMENT_MANAGER=" << url << "\n"
            << "  tw login --email=" << opts->email << " --password=" << opts->password << "\n";
  if (!opts->releases_dir.empty()) std::cout << "  export TW_DOWNLOAD_BASE=" << url << "/downloads/tw/\n";
  std::cout << std::flush;

  std::thread waiter([&sim, stop_signals] {
    int sig = 0;
    sigwait(&stop_signals, &sig);
    sim.Stop();
  });
  auto err = sim.Serve();
  // The listener may also stop on its own; wake the waiter so it can end.
  pthread_kill(waiter.native_handle(), SIGTERM);
  waiter.join();
  if (err) {
    std::cerr << "tw-sim: " << err->message() << "\n";
    return 1;
  }
  std::cout << "tw-sim: stopped\n";
  return 0;
}
