#include "tools/zchk/loader_processor.h"

#include <sys/auxv.h>

#include <algorithm>

#if defined(__x86_64__)
#include <cpuid.h>
#include <sys/platform/x86.h>
#endif

namespace {

#if defined(__x86_64__) && defined(__LP64__)
#define ZCHK_MULTIARCH "x86_64-linux-gnu"
#elif defined(__aarch64__)
#define ZCHK_MULTIARCH "aarch64-linux-gnu"
#elif defined(__i386__)
#define ZCHK_MULTIARCH "i386-linux-gnu"
#endif

// The legacy subfolders made of names (the capabilities by rising bit, the platform, "tls"):
// every combination, each joining its names from the last to the first, the combinations in
// the order of a mask that counts down from all names to none (the folder itself, "").
std::vector<std::string> legacy_places(const std::vector<std::string> &names) {
  std::vector<std::string> places;
  for (size_t mask = size_t{1} << names.size(); mask-- > 0;) {
    std::string place;
    for (size_t i = names.size(); i-- > 0;)
      if (mask & (size_t{1} << i)) place += (place.empty() ? "" : "/") + names[i];
    if (std::find(places.begin(), places.end(), place) == places.end()) places.push_back(place);
  }
  return places;
}

#if defined(__x86_64__)

// The legacy capability bits the loader takes on x86-64, and the first platform bit of its
// cache (its platforms being i586, i686, haswell and xeon_phi).
constexpr uint64_t kHwcapX86_64 = 1u << 1, kHwcapAvx512 = 1u << 2;
constexpr int kFirstPlatformBit = 48;

bool intel_processor() {
  unsigned int highest = 0, ebx = 0, ecx = 0, edx = 0;
  return __get_cpuid(0, &highest, &ebx, &ecx, &edx) && ebx == signature_INTEL_ebx && ecx == signature_INTEL_ecx &&
         edx == signature_INTEL_edx;
}

LoaderProcessor processor() {
  LoaderProcessor p;
  const bool v2 = CPU_FEATURE_ACTIVE(CMPXCHG16B) && CPU_FEATURE_ACTIVE(LAHF64_SAHF64) && CPU_FEATURE_ACTIVE(POPCNT) &&
                  CPU_FEATURE_ACTIVE(SSE3) && CPU_FEATURE_ACTIVE(SSE4_1) && CPU_FEATURE_ACTIVE(SSE4_2) &&
                  CPU_FEATURE_ACTIVE(SSSE3);
  const bool v3 = v2 && CPU_FEATURE_ACTIVE(AVX) && CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(BMI1) &&
                  CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(F16C) && CPU_FEATURE_ACTIVE(FMA) &&
                  CPU_FEATURE_ACTIVE(LZCNT) && CPU_FEATURE_ACTIVE(MOVBE) && CPU_FEATURE_ACTIVE(OSXSAVE);
  const bool v4 = v3 && CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512CD) &&
                  CPU_FEATURE_ACTIVE(AVX512DQ) && CPU_FEATURE_ACTIVE(AVX512VL);
  for (const auto &[supported, level] : {std::pair{v4, "x86-64-v4"}, {v3, "x86-64-v3"}, {v2, "x86-64-v2"}})
    if (supported) p.levels.emplace_back(level);

  // The kernel names the platform; on Intel's processors the loader names it after their
  // features instead, and marks those with AVX-512 of the first generation.
  std::string platform;
  if (const char *named = reinterpret_cast<const char *>(getauxval(AT_PLATFORM))) platform = named;
  p.hwcap = kHwcapX86_64;
  if (intel_processor()) {
    const char *chosen = nullptr;
    if (CPU_FEATURE_ACTIVE(AVX512CD)) {
      if (CPU_FEATURE_ACTIVE(AVX512ER)) {
        if (CPU_FEATURE_ACTIVE(AVX512PF)) chosen = "xeon_phi";
      } else if (CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512DQ) && CPU_FEATURE_ACTIVE(AVX512VL)) {
        p.hwcap |= kHwcapAvx512;
      }
    }
    if (!chosen && CPU_FEATURE_ACTIVE(AVX2) && CPU_FEATURE_ACTIVE(FMA) && CPU_FEATURE_ACTIVE(BMI1) &&
        CPU_FEATURE_ACTIVE(BMI2) && CPU_FEATURE_ACTIVE(LZCNT) && CPU_FEATURE_ACTIVE(MOVBE) &&
        CPU_FEATURE_ACTIVE(POPCNT))
      chosen = "haswell";
    if (chosen) platform = chosen;
  }
  p.platform_name = platform;
  if (platform == "haswell") p.platform = uint64_t{1} << (kFirstPlatformBit + 2);
  if (platform == "xeon_phi") p.platform = uint64_t{1} << (kFirstPlatformBit + 3);

  std::vector<std::string> names = {"x86_64"};
  if (p.hwcap & kHwcapAvx512) names.emplace_back("avx512_1");
  if (!platform.empty()) names.push_back(platform);
  names.emplace_back("tls");
  for (const std::string &level : p.levels) p.places.push_back("glibc-hwcaps/" + level);
  for (std::string &place : legacy_places(names)) p.places.push_back(std::move(place));
  return p;
}

#else

// Elsewhere: no processor levels or capabilities; the platform the kernel names, and "tls".
LoaderProcessor processor() {
  LoaderProcessor p;
  std::vector<std::string> names;
  if (const char *named = reinterpret_cast<const char *>(getauxval(AT_PLATFORM))) {
    p.platform_name = named;
    names.emplace_back(named);
  }
  names.emplace_back("tls");
  p.places = legacy_places(names);
  return p;
}

#endif

}  // namespace

const LoaderProcessor &loader_processor() {
  static const LoaderProcessor found = processor();
  return found;
}

const std::vector<std::string> &loader_default_folders() {
  static const std::vector<std::string> folders = {
#ifdef ZCHK_MULTIARCH
      "/lib/" ZCHK_MULTIARCH,
      "/usr/lib/" ZCHK_MULTIARCH,
#elif defined(__LP64__)
      "/lib64",
      "/usr/lib64",
#endif
      "/lib",
      "/usr/lib",
  };
  return folders;
}

const std::string &loader_lib_token() {
  static const std::string token =
#ifdef ZCHK_MULTIARCH
      "lib/" ZCHK_MULTIARCH;
#elif defined(__LP64__)
      "lib64";
#else
      "lib";
#endif
  return token;
}
