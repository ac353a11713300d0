// Fairness of the stand-in server under many kept-alive clients: 50 threads, each holding its
// own connection and sending a request every 0-40 ms for 10 s. Prints the worst and the 99th
// percentile latency of a request, and how many requests got no answer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

#include "hl_client/http.hpp"
#include "hl_client/errors.hpp"
#include "testsupport/testserver_process.hpp"

int main() {
  using Clock = std::chrono::steady_clock;
  constexpr int kClients = 50;
  constexpr auto kRunTime = std::chrono::seconds(10);
  hl_testsupport::TestServer server;
  const std::string url = server.url() + "/api/0/info";
  std::vector<std::vector<double>> latencies(kClients);
  std::atomic<int> failures{0};
  const auto end = Clock::now() + kRunTime;
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 random(c);
      std::uniform_int_distribution<int> pause_ms(0, 40);
      while (Clock::now() < end) {
        const auto start = Clock::now();
        try {
          hl_client::perform({"GET", url, {}, {}});
        } catch (const hl_client::RequestError&) {
          ++failures;
        }
        latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms(random)));
      }
    });
  }
  for (auto& client : clients) client.join();
  std::vector<double> all;
  int clients_served = 0;
  for (const auto& one : latencies) {
    all.insert(all.end(), one.begin(), one.end());
    clients_served += one.empty() ? 0 : 1;
  }
  std::sort(all.begin(), all.end());
  std::printf("%d clients, %zu requests in %lld s, %d failed, %d clients served\n", kClients,
              all.size(), static_cast<long long>(kRunTime.count()), failures.load(),
              clients_served);
  std::printf("latency: median %.2f ms, p99 %.2f ms, worst %.2f ms\n", all[all.size() / 2],
              all[all.size() * 99 / 100], all.back());
  return 0;
}
