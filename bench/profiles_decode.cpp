// Reading a profile file of many profiles: DecodeProfiles on files of 1,000,
// 5,000 and 10,000 profiles (as configure writes them), median of several
// runs each, and the time per profile side by side. Work that grows linearly
// with the file keeps the time per profile flat; a quadratic step shows as a
// time per profile that grows with the count.

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/config/config.hpp"

namespace {

std::string MakeFile(int profiles) {
  mivra::core::config::ProfileList list;
  for (int i = 0; i < profiles; ++i) {
    list.emplace_back(fmt::format("profile-{}", i),
                      mivra::core::config::MivraOption{fmt::format("{}", 1000 + i),
                                                       fmt::format("key-{:08x}", i * 2654435761u),
                                                       "https://build.example.com"});
  }
  return mivra::core::config::EncodeProfiles(list);
}

}  // namespace

int main() {
  constexpr int kRuns = 7;
  fmt::print("{:>10}{:>12}{:>14}{:>18}\n", "profiles", "bytes", "median", "per profile");
  for (const int count : {1000, 5000, 10000}) {
    const std::string text = MakeFile(count);
    std::vector<double> millis;
    for (int run = 0; run < kRuns; ++run) {
      const auto start = std::chrono::steady_clock::now();
      auto decoded = mivra::core::config::DecodeProfiles(text);
      const auto end = std::chrono::steady_clock::now();
      if (!decoded.ok() || decoded->size() != static_cast<size_t>(count)) {
        fmt::print(stderr, "profiles_decode: decoding {} profiles failed\n", count);
        return 1;
      }
      millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(millis.begin(), millis.end());
    const double median = millis[kRuns / 2];
    fmt::print("{:>10}{:>12}{:>11.1f} ms{:>15.2f} us\n", count, text.size(), median,
               median * 1000.0 / count);
  }
  return 0;
}
