// Collects the APKs of <project>/app/build/outputs/apk/release into
// <project>/APKs, as `mivra android build` does after Gradle: used by
// apk_collect.sh to time the copy of a large APK.
#include <unistd.h>

#include <cstdio>

#include "core/android/builder/builder.hpp"

int main(int argc, char** argv) {
  if (argc != 2 || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: apk_collect_bench <project folder>\n");
    return 2;
  }
  mivra::core::android::builder::Builder builder(mivra::core::android::builder::Gradle("true"));
  const auto st = builder.CopyAPK({"bench", false, false, {}});
  if (!st.ok()) {
    std::fprintf(stderr, "Error: %s\n", st.error().Message().c_str());
    return 1;
  }
  return 0;
}
