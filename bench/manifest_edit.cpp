// Opening, editing (launcher icon) and writing back a manifest of 5,000
// activities, about 2 MB. Prints the median time of several runs and the
// peak memory of the process.

#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/android/packer/manifest/manifest.hpp"
#include "core/platform/files.hpp"
#include "core/platform/temp_files.hpp"

namespace {

// Builds the input by text alone, so its size grows in step with the count: the index replaces {0}
// four times per activity, giving Screen0, SCREEN_0 and so on. A comment stands before each
// activity, so the parser and the writer have more than elements to carry through.
std::string MakeManifest(int activities) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\"\n"
      "    xmlns:tools=\"http://schemas.android.com/tools\" package=\"com.example.game\">\n"
      "    <uses-permission android:name=\"android.permission.INTERNET\" />\n"
      "    <application android:label=\"@string/app_name\" android:icon=\"@mipmap/ic_launcher\"\n"
      "        android:roundIcon=\"@mipmap/ic_launcher_round\" "
      "android:theme=\"@style/AppTheme\">\n";
  for (int i = 0; i < activities; ++i) {
    text += fmt::format(
        "        <!-- screen {0} -->\n"
        "        <activity\n"
        "            android:name=\"com.example.game.Screen{0}\"\n"
        "            android:exported=\"false\"\n"
        "            android:screenOrientation=\"landscape\">\n"
        "            <intent-filter>\n"
        "                <action android:name=\"com.example.game.action.SCREEN_{0}\" />\n"
        "                <category android:name=\"android.intent.category.DEFAULT\" />\n"
        "            </intent-filter>\n"
        "            <meta-data android:name=\"screen.id\" android:value=\"{0}\" />\n"
        "        </activity>\n",
        i);
  }
  text += "    </application>\n</manifest>\n";
  return text;
}

// The peak is a high-water mark for the whole process and never falls, so a reading covers
// whatever ran before it. On Linux ru_maxrss is counted in KiB.
long PeakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  using namespace mivra;
  namespace manifest = core::android::packer::manifest;
  auto temp = core::platform::TempDir::Create();
  if (!temp.ok()) {
    fmt::print(stderr, "{}\n", temp.error());
    return 1;
  }
  const std::string app = temp->path() + "/app";
  const std::string path = app + "/src/main/AndroidManifest.xml";
  const std::string input = MakeManifest(5000);
  if (auto written = core::platform::WriteFile(path, input); !written.ok()) {
    fmt::print(stderr, "{}\n", written.error());
    return 1;
  }
  // Read after the input text is built and written once, so that the cost of preparing it is
  // already in this figure and a later rise comes from the runs.
  const long before_kib = PeakKiB();

  // An odd count gives a true middle: after sorting, index 21 / 2 = 10 has ten runs on each side.
  constexpr int kRuns = 21;
  std::vector<double> millis;
  for (int run = 0; run < kRuns; ++run) {
    // The edit writes its result back to the same path, so each run gets the original text again;
    // otherwise later runs would time a manifest already edited. This stays outside the timed
    // span.
    if (auto written = core::platform::WriteFile(path, input); !written.ok()) return 1;
    const auto start = std::chrono::steady_clock::now();
    auto edited = manifest::NewAndroidManifest({}, "com.example.game", "", "", "", app);
    const auto end = std::chrono::steady_clock::now();
    // Checked after the clock has stopped; a failed run ends the benchmark instead of adding a
    // time to the list.
    if (!edited.ok()) {
      fmt::print(stderr, "{}\n", edited.error());
      return 1;
    }
    millis.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  std::sort(millis.begin(), millis.end());
  fmt::print("manifest_edit: 5000 activities, {:.2f} MB in\n",
             static_cast<double>(input.size()) / 1e6);
  fmt::print("manifest_edit: median {:.1f} ms, min {:.1f} ms, max {:.1f} ms over {} runs\n",
             millis[kRuns / 2], millis.front(), millis.back(), kRuns);
  fmt::print("manifest_edit: peak RSS {:.1f} MB (before the first edit {:.1f} MB)\n",
             PeakKiB() / 1024.0, before_kib / 1024.0);
  return 0;
}
