// Benchmarks on a shared machine: every configuration is measured once per block, in an order
// that turns with each block, and the figures of one block are compared with each other only.
// A machine whose speed drifts then still gives ratios worth reading, printed as minimum,
// median and maximum over the blocks.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tsxr_bench {

// The usual arguments "[blocks] [milliseconds per measure]" from argv[first] on.
struct Options {
  int blocks = 7;
  std::chrono::milliseconds budget{150};
};

// False, after a usage line, when an argument is not a positive number.
inline bool parse_options(int argc, char **argv, int first, Options *out) {
  if (argc > first) out->blocks = std::atoi(argv[first]);
  if (argc > first + 1) out->budget = std::chrono::milliseconds(std::atoi(argv[first + 1]));
  if (out->blocks > 0 && out->budget.count() > 0) return true;
  std::fprintf(stderr, "usage: %s [blocks] [milliseconds per measure]\n", argv[0]);
  return false;
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.min = values.front();
  s.max = values.back();
  size_t n = values.size();
  s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return s;
}

// Microseconds per call of op, called until at least budget has passed (and at least twice).
inline double time_per_call(const std::function<bool()> &op, std::chrono::milliseconds budget) {
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now(), end = start + budget;
  long calls = 0;
  Clock::time_point now;
  do {
    if (!op()) return -1;
    ++calls;
    now = Clock::now();
  } while (now < end || calls < 2);
  return std::chrono::duration<double, std::micro>(now - start).count() / static_cast<double>(calls);
}

// Writes what the file system holding path still keeps in the page cache, so that a measure
// that follows does not pay for the writeback of the one before.
inline void sync_file_system(const std::string &path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::syncfs(fd);
  ::close(fd);
}

class Blocks {
 public:
  // measure gives one figure (a time per call, a rate); a negative figure is a failure.
  void add(std::string name, std::function<double()> measure) {
    configs_.emplace_back(std::move(name), std::move(measure));
  }

  // Called before each measure, outside its time (configurations that write to disk settle
  // the writes of the one before, which the fixed order would always charge to the same one).
  void settle_before_each(std::function<void()> settle) { settle_ = std::move(settle); }

  // False when a measure failed.
  bool run(int blocks) {
    for (int b = 0; b < blocks; ++b) {
      for (size_t i = 0; i < configs_.size(); ++i) {
        auto &[name, measure] = configs_[(i + static_cast<size_t>(b)) % configs_.size()];
        if (settle_) settle_();
        double figure = measure();
        if (figure < 0) {
          std::fprintf(stderr, "%s failed\n", name.c_str());
          return false;
        }
        figures_[name].push_back(figure);
      }
    }
    return true;
  }

  const std::vector<double> &figures(const std::string &name) const { return figures_.at(name); }

  // f applied block by block to the figures of the named configurations.
  std::vector<double> per_block(const std::vector<std::string> &names,
                                const std::function<double(const std::vector<double> &)> &f) const {
    std::vector<double> out;
    size_t blocks = figures(names.front()).size();
    for (size_t b = 0; b < blocks; ++b) {
      std::vector<double> row;
      for (const std::string &n : names) row.push_back(figures(n)[b]);
      out.push_back(f(row));
    }
    return out;
  }

  void print_figures(const char *unit) const {
    std::printf("%-36s %12s %12s %12s  (%s)\n", "configuration", "min", "median", "max", unit);
    for (const auto &[name, measure] : configs_) {
      Spread s = spread(figures(name));
      std::printf("%-36s %12.1f %12.1f %12.1f\n", name.c_str(), s.min, s.median, s.max);
    }
  }

 private:
  std::vector<std::pair<std::string, std::function<double()>>> configs_;
  std::map<std::string, std::vector<double>> figures_;
  std::function<void()> settle_;
};

// One line: the ratio's spread over the blocks and whether its median meets the target.
// below: the target is an upper bound (else a lower bound).
inline void print_ratio(const std::string &label, const std::vector<double> &ratios, double target, bool below) {
  Spread s = spread(ratios);
  bool met = below ? s.median < target : s.median >= target;
  std::printf("%-52s min %7.3f  median %7.3f  max %7.3f   target %s %.2f: %s\n", label.c_str(), s.min, s.median, s.max,
              below ? "<" : ">=", target, met ? "met" : "missed");
}

// The same line for a ratio that has no target.
inline void print_ratio(const std::string &label, const std::vector<double> &ratios) {
  Spread s = spread(ratios);
  std::printf("%-52s min %7.3f  median %7.3f  max %7.3f\n", label.c_str(), s.min, s.median, s.max);
}

}  // namespace tsxr_bench
