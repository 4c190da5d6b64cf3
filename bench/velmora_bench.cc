// SPDX-License-Identifier: MIT
// Compares the utility with the floor (bench/floor.cc) on generated
// configurations, alternating the two on fresh copies of one file, and with
// xmlstarlet doing the same edit on a small configuration; or with its
// peers side by side at every size.
//
//   velmora_bench VELMORA FLOOR EXAMPLE [SIZE_MB...]   default sizes 1 8 32
//   velmora_bench VELMORA FLOOR EXAMPLE --peers LXML_PEER
//       velmora, xmlstarlet and LXML_PEER (bench/lxml_peer.py) on 3 KB,
//       10 KB, 1 MB and 16 MB
//   velmora_bench VELMORA FLOOR EXAMPLE --wine EXE [SIZE...]
//       EXE (velmora.exe) under wine against VELMORA, default 1 and 16 MB
//   velmora_bench VELMORA FLOOR EXAMPLE --instructions [SIZE...]
//       instructions under valgrind; a size is in MB, or in KB with a K
//   --also OTHER_VELMORA   (with --peers or --instructions, repeatable)
//       another build of velmora run beside the first, in the same rounds

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct Sample {
  double cpu_seconds = 0;
  double wall_seconds = 0;
  long peak_kb = 0;
  int status = -1;
};

Sample run(const std::vector<std::string>& argv) {
  Sample sample;
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(null_fd, STDOUT_FILENO);
    dup2(null_fd, STDERR_FILENO);
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& arg : argv)
      args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  sample.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  const auto seconds = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
  };
  sample.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  sample.peak_kb = usage.ru_maxrss;
  sample.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return sample;
}

// The instructions that `argv` executes, counted by valgrind; 0 when the
// count cannot be had. Deterministic, unlike times on a shared machine.
std::uint64_t instructions(const std::vector<std::string>& argv,
                           const std::string& report) {
  std::vector<std::string> counted = {"valgrind", "--tool=callgrind",
                                      "--callgrind-out-file=/dev/null",
                                      "--log-file=" + report};
  counted.insert(counted.end(), argv.begin(), argv.end());
  if (run(counted).status != 0) return 0;
  std::ifstream in(report);
  std::string line;
  std::uint64_t count = 0;
  while (std::getline(in, line)) {
    const std::size_t at = line.find("refs:");
    if (at == std::string::npos) continue;
    for (char c : line.substr(at + 5)) {
      if (c >= '0' && c <= '9')
        count = count * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  unlink(report.c_str());
  return count;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void append(std::string* text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) text->append(part);
}

// A configuration of about `target` bytes: 40 groups, servers of a dozen URL
// entries each, names in no particular order.
std::string generate(std::size_t target) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated -->\n<NQ_CLOUD>\n";
  const int groups = 40;
  const std::size_t per_group = target / groups;
  unsigned seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int g = 0; g < groups; ++g) {
    const std::string group = std::to_string(g);
    append(&xml, {"    <SERVER_GROUP Name=\"region-", group, "\" Default=\"",
                  g == 0 ? "1" : "0", "\">\n"});
    const std::size_t group_start = xml.size();
    while (xml.size() - group_start < per_group) {
      const std::string server = "node-" + std::to_string(next() % 1000000);
      append(&xml, {"        <SERVER Name=\"", server, "\" URL=\"https://",
                    server, ".region-", group, ".cloud.example.net/\">\n"});
      for (int u = 0; u < 12; ++u) {
        append(&xml,
               {"            <URL Name=\"endpoint-",
                std::to_string(next() % 100000), "\" URL=\"api/v2/resource/",
                std::to_string(u), "?tenant=", std::to_string(next() % 1000),
                "&amp;mode=full\" />\n"});
      }
      xml += "        </SERVER>\n";
    }
    xml += "    </SERVER_GROUP>\n";
  }
  return xml + "</NQ_CLOUD>\n";
}

// A configuration of about `target` bytes as small ones are: groups of one
// server with a few URL entries.
std::string generate_small(std::size_t target) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- generated -->\n"
      "<NQ_CLOUD>\n";
  for (int g = 0; xml.size() < target; ++g) {
    const std::string group = std::to_string(g);
    const std::string server = "node-" + group;
    append(&xml, {"    <SERVER_GROUP Name=\"region-", group, "\" Default=\"",
                  g == 0 ? "1" : "0", "\">\n"});
    append(&xml, {"        <SERVER Name=\"", server, "\" URL=\"https://",
                  server, ".cloud.example.net/\">\n"});
    xml += "            <URL Name=\"login\" URL=\"auth/login\" />\n";
    xml += "            <URL Name=\"status\" URL=\"/api/v2/status\" />\n";
    xml += "        </SERVER>\n    </SERVER_GROUP>\n";
  }
  return xml + "</NQ_CLOUD>\n";
}

// A configuration of about `size` bytes, made as files of that size are.
std::string size_text(std::size_t size) {
  return size < (std::size_t{1} << 20) ? generate_small(size) : generate(size);
}

std::string size_label(std::size_t size) {
  return size < (std::size_t{1} << 20) ? std::to_string(size >> 10) + " KB"
                                       : std::to_string(size >> 20) + " MB";
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The value a `quarter` of the way through the sorted `values`.
double quartile(std::vector<double> values, std::size_t quarter) {
  std::sort(values.begin(), values.end());
  return values[(values.size() - 1) * quarter / 4];
}

// The median of the ratios of runs made one after the other: a slow spell of
// the machine weighs on both runs of a pair alike.
double paired_ratio(const std::vector<double>& a,
                    const std::vector<double>& b) {
  std::vector<double> ratios;
  ratios.reserve(a.size());
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ratios.push_back(a[i] / b[i]);
  }
  return median(ratios);
}

struct Side {
  std::vector<double> cpu;
  std::vector<double> wall;
  std::vector<double> peak;
  void add(const Sample& s) {
    cpu.push_back(s.cpu_seconds);
    wall.push_back(s.wall_seconds);
    peak.push_back(static_cast<double>(s.peak_kb));
  }
};

// Runs `a` and `b` `rounds` times each, alternating which goes first, each
// on a fresh copy of `bytes`.
void compare(const std::string& work, const std::string& bytes, int rounds,
             const std::vector<std::string>& a,
             const std::vector<std::string>& b, Side* side_a, Side* side_b) {
  for (int round = 0; round < rounds; ++round) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool a_turn = (round + turn) % 2 == 0;
      write_file(work, bytes);
      const Sample sample = run(a_turn ? a : b);
      if (sample.status != 0) {
        std::fprintf(stderr, "%s exited with %d\n", (a_turn ? a : b)[0].c_str(),
                     sample.status);
        std::exit(1);
      }
      (a_turn ? side_a : side_b)->add(sample);
    }
  }
}

// The same edit by velmora and by each peer, on fresh copies of configurations
// from 3 KB to 16 MB, the tools' order turning each round. For each size:
// velmora's median time, and for each peer the median of velmora's time over
// the peer's within a round, with the quartiles of that ratio.
int compare_with_peers(const std::string& velmora, const std::string& lxml,
                       const std::vector<std::string>& builds,
                       const std::string& folder) {
  const std::string work = folder + "/cloud.xml";
  struct Size {
    const char* label;
    std::size_t bytes;
    int rounds;
  };
  // Each made only when its turn comes: the runs are forked from this
  // process, and a run's peak memory counts what it shares before it starts.
  const Size sizes[] = {
      {"3 KB", 3 << 10, 51},
      {"10 KB", 10 << 10, 51},
      {"1 MB", 1 << 20, 15},
      {"16 MB", 16 << 20, 7},
  };
  const std::string group = "region-7";
  struct Tool {
    std::string name;
    std::vector<std::string> argv;
  };
  std::vector<Tool> tools = {
      {"velmora", {velmora, work, group}},
      // every Default to 0, added where missing, then 1 on the chosen group;
      // written in place, not synced
      {"xmlstarlet",
       {"xmlstarlet", "ed", "-L", "-d", "/NQ_CLOUD/SERVER_GROUP/@Default", "-i",
        "/NQ_CLOUD/SERVER_GROUP", "-t", "attr", "-n", "Default", "-v", "0",
        "-u", "/NQ_CLOUD/SERVER_GROUP[@Name='" + group + "']/@Default", "-v",
        "1", work}},
      {"lxml", {lxml, work, group}},
  };
  for (const std::string& build : builds)
    tools.push_back({build, {build, work, group}});
  std::printf("%-6s %10s %9s  %-36s  %-36s\n", "size", "velmora ms", "peak MB",
              "x xmlstarlet's time (quartiles)", "x lxml's time (quartiles)");
  for (std::size_t other = 3; other < tools.size(); ++other) {
    std::printf("  x %s: time (quartiles), peak memory\n",
                tools[other].name.c_str());
  }
  for (const Size& size : sizes) {
    const std::string bytes = size_text(size.bytes);
    std::vector<Side> sides(tools.size());
    for (int round = 0; round < size.rounds; ++round) {
      for (std::size_t turn = 0; turn < tools.size(); ++turn) {
        const std::size_t which = (round + turn) % tools.size();
        write_file(work, bytes);
        const Sample sample = run(tools[which].argv);
        if (sample.status != 0) {
          std::fprintf(stderr, "%s exited with %d\n", tools[which].name.c_str(),
                       sample.status);
          return 1;
        }
        sides[which].add(sample);
      }
    }
    std::printf("%-6s %10.2f %9.1f", size.label, median(sides[0].wall) * 1e3,
                median(sides[0].peak) / 1024);
    for (std::size_t peer = 1; peer < tools.size(); ++peer) {
      std::vector<double> ratios;
      ratios.reserve(static_cast<std::size_t>(size.rounds));
      for (int round = 0; round < size.rounds; ++round) {
        ratios.push_back(sides[0].wall[round] / sides[peer].wall[round]);
      }
      char cell[64];
      std::snprintf(cell, sizeof cell, "%.3f (%.3f-%.3f, %.1f ms)",
                    median(ratios), quartile(ratios, 1), quartile(ratios, 3),
                    median(sides[peer].wall) * 1e3);
      if (peer < 3) {
        std::printf("  %-36s", cell);
      } else {
        std::printf("\n         x build %zu: %s, peak %.3f", peer - 2, cell,
                    median(sides[0].peak) / median(sides[peer].peak));
      }
    }
    std::printf("\n");
  }
  unlink(work.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s VELMORA FLOOR EXAMPLE [--instructions] "
                 "[SIZE_MB...]\n",
                 argv[0]);
    return 2;
  }
  const std::string velmora = argv[1];
  const std::string floor = argv[2];
  const std::string example = argv[3];
  std::vector<std::size_t> sizes;  // in bytes
  std::vector<std::string> builds;
  bool count_instructions = false;
  std::string startup_baseline;
  std::string windows_tool;
  std::string windows_baseline;
  std::string lxml_peer;
  std::string wine_tool;
  for (int i = 4; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--peers" && i + 1 < argc) {
      lxml_peer = argv[++i];
    } else if (arg == "--wine" && i + 1 < argc) {
      wine_tool = argv[++i];
    } else if (arg == "--instructions") {
      count_instructions = true;
    } else if (arg == "--startup" && i + 1 < argc) {
      startup_baseline = argv[++i];
    } else if (arg == "--also" && i + 1 < argc) {
      builds.emplace_back(argv[++i]);
    } else if (arg == "--windows" && i + 2 < argc) {
      windows_tool = argv[++i];
      windows_baseline = argv[++i];
    } else {
      const std::size_t unit = arg.back() == 'K' ? 10 : 20;
      sizes.push_back(static_cast<std::size_t>(std::atoi(argv[i])) << unit);
    }
  }
  if (sizes.empty()) {
    sizes =
        wine_tool.empty()
            ? std::vector<std::size_t>{std::size_t{1} << 20, 8 << 20, 32 << 20}
            : std::vector<std::size_t>{std::size_t{1} << 20, 16 << 20};
  }

  char folder[] = "/tmp/velmora-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string work = std::string(folder) + "/cloud.xml";

  if (!lxml_peer.empty()) {
    const int status = compare_with_peers(velmora, lxml_peer, builds, folder);
    rmdir(folder);
    return status;
  }

  if (!startup_baseline.empty()) {
    // Start-up is most of a run on a small file: each build against a
    // static program that does no more than a durable replacement.
    const std::string small = read_file(example);
    std::vector<std::string> startup_tools{velmora};
    startup_tools.insert(startup_tools.end(), builds.begin(), builds.end());
    std::printf("%-40s %12s %10s %12s\n", "binary (bundled example)",
                "x baseline", "ms", "baseline ms");
    for (const std::string& tool : startup_tools) {
      Side ours;
      Side base;
      compare(work, small, 201, {tool, work, "us-east"},
              {startup_baseline, work}, &ours, &base);
      std::printf("%-40s %12.3f %10.3f %12.3f\n", tool.c_str(),
                  paired_ratio(ours.wall, base.wall), median(ours.wall) * 1e3,
                  median(base.wall) * 1e3);
    }
    if (!windows_tool.empty()) {
      // Both under wine, which costs more than either program: fewer pairs.
      Side ours;
      Side base;
      compare(work, small, 51, {"wine", windows_tool, work, "us-east"},
              {"wine", windows_baseline, work}, &ours, &base);
      std::printf("%-40s %12.3f %10.3f %12.3f\n",
                  (windows_tool + " (wine)").c_str(),
                  paired_ratio(ours.wall, base.wall), median(ours.wall) * 1e3,
                  median(base.wall) * 1e3);
    }
    unlink(work.c_str());
    rmdir(folder);
    return 0;
  }

  if (!wine_tool.empty()) {
    // The Windows build under wine against the Linux build, on the same
    // machine and the same file: wall time, as wine's server and its
    // start-up are no child of the run.
    std::printf("%-8s %20s %10s %10s\n", "size", "wine x linux (pairs)",
                "wine s", "linux s");
    for (std::size_t size : sizes) {
      const std::string bytes = size_text(size);
      const int rounds = size >= (std::size_t{8} << 20) ? 9 : 21;
      Side windows;
      Side linux;
      compare(work, bytes, rounds, {"wine", wine_tool, work, "region-7"},
              {velmora, work, "region-7"}, &windows, &linux);
      std::printf("%-8s %20.3f %10.3f %10.3f\n", size_label(size).c_str(),
                  paired_ratio(windows.wall, linux.wall), median(windows.wall),
                  median(linux.wall));
    }
    unlink(work.c_str());
    rmdir(folder);
    return 0;
  }

  if (count_instructions) {
    // One run of each under valgrind, which is slow but exact.
    std::printf("%-8s %14s %16s %16s", "size", "instructions x", "velmora",
                "floor");
    for (std::size_t b = 0; b < builds.size(); ++b)
      std::printf(" %14s", ("x build " + std::to_string(b + 1)).c_str());
    std::printf("\n");
    for (std::size_t b = 0; b < builds.size(); ++b)
      std::printf("  build %zu: %s\n", b + 1, builds[b].c_str());
    const std::string report = std::string(folder) + "/valgrind.log";
    for (std::size_t size : sizes) {
      const std::string bytes = size_text(size);
      write_file(work, bytes);
      const std::uint64_t tool =
          instructions({velmora, work, "region-7"}, report);
      write_file(work, bytes);
      const std::uint64_t base = instructions({floor, work}, report);
      if (tool == 0 || base == 0) {
        std::fprintf(stderr, "valgrind gave no count\n");
        return 1;
      }
      std::printf("%-8s %14.3f %16llu %16llu", size_label(size).c_str(),
                  static_cast<double>(tool) / static_cast<double>(base),
                  static_cast<unsigned long long>(tool),
                  static_cast<unsigned long long>(base));
      for (const std::string& build : builds) {
        write_file(work, bytes);
        const std::uint64_t other =
            instructions({build, work, "region-7"}, report);
        if (other == 0) {
          std::fprintf(stderr, "valgrind gave no count for %s\n",
                       build.c_str());
          return 1;
        }
        std::printf(" %14.3f",
                    static_cast<double>(tool) / static_cast<double>(other));
      }
      std::printf("\n");
      std::fflush(stdout);
    }
    unlink(work.c_str());
    rmdir(folder);
    return 0;
  }

  std::printf("%-8s %14s %14s %10s %8s %8s %10s\n", "size", "cpu x (pairs)",
              "cpu x (medians)", "memory x", "MB/s", "cpu s", "floor s");
  for (std::size_t size : sizes) {
    const std::string bytes = size_text(size);
    const std::size_t mb = size >> 20;
    const int rounds = mb >= 32 ? 9 : (mb >= 8 ? 15 : 21);
    Side tool;
    Side base;
    compare(work, bytes, rounds, {velmora, work, "region-7"}, {floor, work},
            &tool, &base);
    const double size_mb = static_cast<double>(bytes.size()) / (1 << 20);
    std::printf("%-8s %14.3f %14.3f %10.3f %8.1f %8.3f %10.3f\n",
                size_label(size).c_str(), paired_ratio(tool.cpu, base.cpu),
                median(tool.cpu) / median(base.cpu),
                median(tool.peak) / median(base.peak),
                size_mb / median(tool.wall), median(tool.cpu),
                median(base.cpu));
  }

  // xmlstarlet doing the same edit: every Default to 0, added where missing,
  // then 1 on the chosen group.
  const std::string small = read_file(example);
  Side tool;
  Side other;
  const std::vector<std::string> xmlstarlet = {
      "xmlstarlet",
      "ed",
      "-L",
      "-d",
      "/NQ_CLOUD/SERVER_GROUP/@Default",
      "-i",
      "/NQ_CLOUD/SERVER_GROUP",
      "-t",
      "attr",
      "-n",
      "Default",
      "-v",
      "0",
      "-u",
      "/NQ_CLOUD/SERVER_GROUP[@Name='us-east']/@Default",
      "-v",
      "1",
      work};
  compare(work, small, 101, {velmora, work, "us-east"}, xmlstarlet, &tool,
          &other);
  std::printf(
      "small configuration (%zu bytes): velmora %.2f ms, xmlstarlet ed %.2f ms, ratio %.3f\n",
      small.size(), median(tool.wall) * 1e3, median(other.wall) * 1e3,
      median(tool.wall) / median(other.wall));

  unlink(work.c_str());
  rmdir(folder);
  return 0;
}
