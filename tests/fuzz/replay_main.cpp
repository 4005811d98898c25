// Runs the fuzz targets without libFuzzer, so that the ordinary build and
// ctest exercise them on every run.
//
//   fuzz_replay                     every target: its seed corpus, then a fixed
//                                   set of mutated inputs
//   fuzz_replay TARGET              the same for one target
//   fuzz_replay TARGET FILE...      exactly these inputs (a reproducer, or a
//                                   crash file a fuzzer wrote)
//   fuzz_replay --list              the target names
//
// Mutations come from a fixed-seed generator, so every run feeds the same
// inputs. When an input crashes or breaks a contract, the driver prints the
// target, where the input came from and its bytes in hex, and writes the
// bytes to fuzz-crash-TARGET in the working directory.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

// Each target's LLVMFuzzerTestOneInput, renamed when built for this driver.
extern "C" int Rt8100Fuzz_link_reply(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_serial_cut(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_sim_line(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_card_issuer(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_command_decoders(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_peer_stream(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_grant_file(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_record_render(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_capture_read(const std::uint8_t*, std::size_t);
extern "C" int Rt8100Fuzz_site_file(const std::uint8_t*, std::size_t);

namespace {

using Input = std::vector<std::uint8_t>;

struct Target {
  const char* name;
  int (*run)(const std::uint8_t*, std::size_t);
  // How many mutated inputs a full run feeds it. The serial target goes
  // through a pseudo-terminal and pays for it in time, so it gets fewer.
  int mutations;
};

constexpr Target kTargets[] = {
    {"link_reply", Rt8100Fuzz_link_reply, 4000},
    {"serial_cut", Rt8100Fuzz_serial_cut, 1000},
    {"sim_line", Rt8100Fuzz_sim_line, 3000},
    {"card_issuer", Rt8100Fuzz_card_issuer, 4000},
    {"command_decoders", Rt8100Fuzz_command_decoders, 3000},
    // Real time passes in every input (a deadline of 5 to 20 ms).
    {"peer_stream", Rt8100Fuzz_peer_stream, 150},
    {"grant_file", Rt8100Fuzz_grant_file, 3000},
    {"record_render", Rt8100Fuzz_record_render, 3000},
    {"capture_read", Rt8100Fuzz_capture_read, 3000},
    {"site_file", Rt8100Fuzz_site_file, 3000},
};

constexpr std::size_t kMaxMutantSize = 8192;

// ------------------------------------------------------- crash reporting

// What runs now, for the signal handler (which may only use what is
// async-signal-safe: write, open, and these plain globals).
const char* g_target = "";
char g_origin[512] = "";
const std::uint8_t* g_data = nullptr;
std::size_t g_size = 0;

void WriteText(const char* text) {
  const std::size_t n = std::strlen(text);
  if (::write(STDERR_FILENO, text, n) < 0) return;
}

void OnFatalSignal(int sig) {
  static constexpr char kHex[] = "0123456789abcdef";
  WriteText("\nfuzz_replay: target ");
  WriteText(g_target);
  WriteText(" failed on ");
  WriteText(g_origin);
  WriteText("\ninput hex: ");
  for (std::size_t i = 0; i < g_size; ++i) {
    const char pair[2] = {kHex[g_data[i] >> 4], kHex[g_data[i] & 0x0F]};
    if (::write(STDERR_FILENO, pair, 2) < 0) break;
  }
  WriteText("\n");
  char path[128] = "fuzz-crash-";
  std::strncat(path, g_target, sizeof path - std::strlen(path) - 1);
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd >= 0) {
    if (::write(fd, g_data, g_size) < 0) WriteText("(could not write the crash file)\n");
    ::close(fd);
    WriteText("written to ");
    WriteText(path);
    WriteText("\n");
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallHandlers() {
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) ::signal(sig, OnFatalSignal);
}

void RunOne(const Target& target, const Input& input, const std::string& origin) {
  g_target = target.name;
  std::snprintf(g_origin, sizeof g_origin, "%s", origin.c_str());
  g_data = input.data();
  g_size = input.size();
  target.run(input.data(), input.size());
  g_data = nullptr;
  g_size = 0;
}

// ------------------------------------------------------------- corpus

bool ReadFile(const std::string& path, Input& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// The files of corpus/TARGET in name order, so that runs agree.
std::vector<std::pair<std::string, Input>> LoadCorpus(const std::string& target) {
  std::vector<std::pair<std::string, Input>> seeds;
  const std::string dir = std::string(RT8100_FUZZ_CORPUS_DIR) + "/" + target;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return seeds;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    Input bytes;
    if (ReadFile(dir + "/" + name, bytes)) seeds.emplace_back(dir + "/" + name, std::move(bytes));
  }
  return seeds;
}

// ------------------------------------------------------------ mutation

// splitmix64: small, and the same sequence on every platform.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1; n > 0.
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }

 private:
  std::uint64_t state_;
};

// Bytes the parsers treat specially: frame and line ends, hex digit edges,
// separators and the extremes.
constexpr std::uint8_t kInteresting[] = {'~', '\r', '\n', '0',  '9',  'A',  'F',  'G',  'a',
                                         'f', ' ',  0x00, 0x7F, 0x80, 0xFF, 0xE0, 0xE5, 0xF2};

std::uint8_t SomeByte(Rng& rng) {
  switch (rng.Below(3)) {
    case 0:
      return kInteresting[rng.Below(std::size(kInteresting))];
    case 1:
      return static_cast<std::uint8_t>("0123456789ABCDEF"[rng.Below(16)]);
    default:
      return static_cast<std::uint8_t>(rng.Next());
  }
}

Input Mutate(const std::vector<std::pair<std::string, Input>>& seeds, Rng& rng) {
  Input m = seeds[rng.Below(seeds.size())].second;
  const std::size_t rounds = 1 + rng.Below(4);
  for (std::size_t r = 0; r < rounds; ++r) {
    const std::size_t pos = m.empty() ? 0 : rng.Below(m.size());
    switch (rng.Below(8)) {
      case 0:  // flip one bit
        if (!m.empty()) m[pos] ^= static_cast<std::uint8_t>(1u << rng.Below(8));
        break;
      case 1:  // overwrite a byte
        if (!m.empty()) m[pos] = SomeByte(rng);
        break;
      case 2: {  // insert a few bytes
        const std::size_t n = 1 + rng.Below(4);
        for (std::size_t i = 0; i < n; ++i)
          m.insert(m.begin() + static_cast<long>(pos), SomeByte(rng));
        break;
      }
      case 3: {  // erase a range
        if (m.empty()) break;
        const std::size_t n = std::min(m.size() - pos, 1 + rng.Below(16));
        m.erase(m.begin() + static_cast<long>(pos), m.begin() + static_cast<long>(pos + n));
        break;
      }
      case 4:  // truncate
        m.resize(pos);
        break;
      case 5: {  // splice: this input's head, another seed's tail
        const Input& other = seeds[rng.Below(seeds.size())].second;
        const std::size_t from = other.empty() ? 0 : rng.Below(other.size());
        m.resize(pos);
        m.insert(m.end(), other.begin() + static_cast<long>(from), other.end());
        break;
      }
      case 6: {  // copy a range elsewhere, growing the input
        if (m.empty()) break;
        const std::size_t n = std::min(m.size() - pos, 1 + rng.Below(64));
        const Input piece(m.begin() + static_cast<long>(pos),
                          m.begin() + static_cast<long>(pos + n));
        const std::size_t to = rng.Below(m.size() + 1);
        m.insert(m.begin() + static_cast<long>(to), piece.begin(), piece.end());
        break;
      }
      default: {  // append another seed whole: several frames or lines in a row
        const Input& other = seeds[rng.Below(seeds.size())].second;
        m.insert(m.end(), other.begin(), other.end());
        break;
      }
    }
    if (m.size() > kMaxMutantSize) m.resize(kMaxMutantSize);
  }
  return m;
}

// ----------------------------------------------------------------- runs

int RunTarget(const Target& target, int mutations) {
  const auto t0 = std::chrono::steady_clock::now();
  const auto seeds = LoadCorpus(target.name);
  if (seeds.empty()) {
    std::fprintf(stderr, "fuzz_replay: no seed corpus for %s in %s\n", target.name,
                 RT8100_FUZZ_CORPUS_DIR);
    return 1;
  }
  for (const auto& [path, bytes] : seeds) RunOne(target, bytes, "seed " + path);

  // One seed per target, so adding a target does not change another's inputs.
  std::uint64_t seed = 0x52543831'30300000ull;
  for (const char* c = target.name; *c; ++c) seed = seed * 131 + static_cast<unsigned char>(*c);
  Rng rng(seed);
  for (int i = 0; i < mutations; ++i) {
    const Input m = Mutate(seeds, rng);
    RunOne(target, m, "mutated input #" + std::to_string(i));
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("%-18s %3zu seeds, %5d mutated inputs, %.2f s\n", target.name, seeds.size(),
              mutations, s);
  return 0;
}

const Target* FindTarget(const std::string& name) {
  for (const auto& t : kTargets) {
    if (name == t.name) return &t;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  InstallHandlers();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc >= 2 && std::string(argv[1]) == "--list") {
    for (const auto& t : kTargets) std::printf("%s\n", t.name);
    return 0;
  }
  if (argc == 1) {
    int failures = 0;
    for (const auto& t : kTargets) failures += RunTarget(t, t.mutations);
    return failures == 0 ? 0 : 1;
  }
  const Target* target = FindTarget(argv[1]);
  if (target == nullptr) {
    std::fprintf(stderr, "fuzz_replay: no target %s (--list names them)\n", argv[1]);
    return 2;
  }
  if (argc == 2) return RunTarget(*target, target->mutations);
  for (int i = 2; i < argc; ++i) {
    Input bytes;
    if (!ReadFile(argv[i], bytes)) {
      std::fprintf(stderr, "fuzz_replay: cannot read %s\n", argv[i]);
      return 2;
    }
    RunOne(*target, bytes, argv[i]);
    std::printf("%s: %s passed\n", target->name, argv[i]);
  }
  return 0;
}
