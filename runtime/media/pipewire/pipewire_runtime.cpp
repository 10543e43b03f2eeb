/*
 * Carries out balance changes, speaker tests and microphone metering by running PipeWire tools
 * against a device looked up afresh in the live graph. A balance change is one short command,
 * while a test or a meter hands back an object that owns a running process. The meter also has a
 * thread that reads the recorder's pipe and publishes the latest peak through an atomic, so asking
 * for the level never waits for sound. The tone, volume and stream-parsing helpers do no input or
 * output themselves.
 */
#include "media/pipewire/pipewire_runtime.hpp"

#include "base/programs.hpp"
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <thread>

#include <fmt/format.h>

#include "base/bounded_command.hpp"
#include "base/log.hpp"
#include "media/pipewire/pipewire_audio.hpp"

namespace media::audio {
namespace {

using pipewire::NodeKind;

// Well above the 800 ms of the tone, which leaves the player time to connect and drain.
constexpr std::chrono::milliseconds kToneTimeout{5000};
// Mono 16-bit sound at this rate is 16000 bytes a second, so a full 4096-byte read covers 256 ms.
constexpr int kMeterRate = 8000;
// Marks the program's own test streams so the graph leaves them out (see kDiagnosticProperty).
constexpr const char* kToneProperties = "{ zorv.settings.diagnostic=true media.name=\"Speaker test\" }";
constexpr const char* kMeterProperties = "{ zorv.settings.diagnostic=true media.name=\"Microphone level\" }";

// The live node behind a device record, so only what the server lists reaches a command.
std::expected<pipewire::NodeInfo, std::string> live_device(std::uint32_t id, NodeKind kind) {
  auto snap = PipeWireAudio().snapshot();
  if (!snap) return std::unexpected(std::move(snap.error()));
  const pipewire::NodeInfo* node = snap->node(id);
  if (!node || node->kind != kind) return std::unexpected(std::string(kUnknownDevice));
  return *node;
}

// Owns the player for as long as the caller keeps the handle; ended() turns true once the process
// has a result to collect.
class ToneTest final : public RuntimeHandle {
 public:
  explicit ToneTest(bounded_command::Spawned process) : m_process(std::move(process)) {}
  bool ended() override { return m_process.try_wait().has_value(); }

 private:
  bounded_command::Spawned m_process;
};

// Reads the recorder's pipe on a thread of its own, so the recorder never blocks on a full pipe
// however seldom the level is asked for.
class FifoMeter final : public MicrophoneMeter {
 public:
  // Every early return drops the half-built meter, whose destructor removes the directory if one
  // was made. The descriptor is not a member, so it has to be closed by hand until the thread
  // takes it over.
  static std::expected<std::unique_ptr<FifoMeter>, std::string> start(std::uint32_t serial,
                                                                     std::chrono::milliseconds duration) {
    auto meter = std::unique_ptr<FifoMeter>(new FifoMeter());
    std::string tmpl = (std::filesystem::temp_directory_path() / "zorv-meter-XXXXXX").string();
    // mkdtemp replaces the X characters in place and creates the directory for this user alone.
    // The path is stored only after success, so the destructor never removes a directory that was
    // not made here.
    if (!::mkdtemp(tmpl.data())) return std::unexpected(fmt::format("no private directory: {}", std::strerror(errno)));
    meter->m_dir = tmpl;
    // The extension makes the recorder write a format that can go into a pipe.
    const std::filesystem::path fifo = meter->m_dir / "level.au";
    if (::mkfifo(fifo.c_str(), 0600) != 0) return std::unexpected(fmt::format("no pipe: {}", std::strerror(errno)));
    // Non-blocking, because opening a FIFO for reading would otherwise wait for a writer. It is
    // opened before the recorder starts, so the recorder finds a reader at the other end.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(fmt::format("no pipe: {}", std::strerror(errno)));

    auto process = bounded_command::Spawned::start(
        programs::path("pw-record"),
        {"--target", std::to_string(serial), "--rate", std::to_string(kMeterRate), "--channels", "1", "--format",
         "s16", "-P", kMeterProperties, fifo.string()},
        std::nullopt, bounded_command::kDefaultOutputCap, duration);
    if (!process) {
      ::close(fd);
      return std::unexpected(process.error().text());
    }
    meter->m_process.emplace(std::move(*process));
    // The thread holds its own reference to the shared state and owns the descriptor from here on;
    // read_levels closes it.
    meter->m_reader = std::thread([shared = meter->m_shared, fd] { read_levels(*shared, fd); });
    return meter;
  }

  // The order matters: the flag and the kill come first so that the thread can finish, and the
  // join comes before the members go, since destroying a joinable std::thread ends the program.
  // The error code form keeps a failed removal from throwing out of the destructor.
  ~FifoMeter() override {
    m_shared->stop = true;
    if (m_process) m_process->kill();
    if (m_reader.joinable()) m_reader.join();
    std::error_code ec;
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
  }

  bool ended() override { return !m_process || m_process->try_wait().has_value(); }
  // The peak of the last read that held a whole sample. It starts at 0 and keeps its value when no
  // more sound arrives.
  float level() override { return m_shared->level.load(); }

 private:
  struct Shared {
    std::atomic<float> level{0.0f};
    std::atomic<bool> stop{false};
  };

  FifoMeter() = default;

  static void read_levels(Shared& shared, int fd) {
    // An exception leaving a thread function would terminate the process, so it is logged and the
    // meter merely stops.
    try {
      pipewire::AuLevelReader reader;
      char buffer[4096];
      while (!shared.stop) {
        pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
        // The 50 ms limit bounds how long the stop flag can go unnoticed while no sound comes in.
        // An interrupted or failed poll also goes back to the flag.
        if (::poll(&p, 1, 50) <= 0) continue;
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          if (auto peak = reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) shared.level = *peak;
        } else if (n == 0 || errno == EAGAIN || errno == EINTR) {
          // No writer (not yet, or no longer): wait instead of spinning on the hang-up.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        } else {
          break;
        }
      }
    } catch (const std::exception& e) {
      base::log::warn("microphone meter stopped", {.op = "microphone_meter", .error = e.what()});
    }
    ::close(fd);
  }

  std::filesystem::path m_dir;
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
  std::optional<bounded_command::Spawned> m_process;
  std::thread m_reader;
};

}  // namespace

namespace pipewire {

std::string channel_tone(SpeakerChannel channel) {
  // 16000 * 800 / 1000 gives 12800 frames; at four bytes each the tone is 51200 bytes.
  const int frames = kToneRate * static_cast<int>(kToneLength.count()) / 1000;
  const int fade = kToneRate / 50;  // 20 ms
  std::string out;
  out.reserve(static_cast<std::size_t>(frames) * 4);
  auto put = [&](std::int16_t v) {
    // Goes through the unsigned type so the low byte and then the high byte can be taken without
    // shifting a negative number.
    auto u = static_cast<std::uint16_t>(v);
    out.push_back(static_cast<char>(u & 0xff));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (int i = 0; i < frames; ++i) {
    // Rises from 0 at the first frame to 1 at frame 320 and falls to 0 again at the last; frame
    // 160 plays at half height.
    double envelope = std::min({1.0, static_cast<double>(i) / fade, static_cast<double>(frames - 1 - i) / fade});
    auto sample = static_cast<std::int16_t>(std::lround(
        3277.0 * envelope * std::sin(2.0 * std::numbers::pi * 440.0 * i / kToneRate)));
    put(channel == SpeakerChannel::left ? sample : 0);
    put(channel == SpeakerChannel::right ? sample : 0);
  }
  return out;
}

// With level 0.8 and balance 0.25 the left side stays at 0.8 and the right drops to 0.4, which
// cubed gives 0.512 and 0.064. balance_of turns that pair back into 0.25.
std::pair<double, double> balanced_volumes(double level, double balance) {
  double left = level * std::min(1.0, 2.0 * (1.0 - balance));
  double right = level * std::min(1.0, 2.0 * balance);
  return {left * left * left, right * right * right};
}

// Input may be split at any byte. The first eight bytes are gathered in m_header, the rest of the
// header is counted off through m_skip, and from then on everything is samples.
std::optional<float> AuLevelReader::feed(std::string_view bytes) {
  if (!m_in_data) {
    if (m_header.size() < 8) {
      std::size_t take = std::min(8 - m_header.size(), bytes.size());
      m_header.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (m_header.size() < 8) return std::nullopt;
      auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(m_header[i])); };
      if (m_header.starts_with(".snd") || m_header.starts_with("dns.")) {
        m_big_endian = m_header.starts_with(".snd");
        // Bytes 4 to 7 hold the offset of the sound data from the start of the stream. Eight bytes
        // are already consumed, so an offset of 24 leaves 16 to skip.
        std::uint32_t offset = m_big_endian ? (byte(4) << 24 | byte(5) << 16 | byte(6) << 8 | byte(7))
                                            : (byte(7) << 24 | byte(6) << 16 | byte(5) << 8 | byte(4));
        m_skip = offset > 8 ? offset - 8 : 0;
      } else {
        // No header: the bytes are samples already.
        m_big_endian = false;
        // The eight bytes held back for the check go in front of the following samples, so none
        // are lost.
        m_carry = m_header;
      }
    }
    std::size_t skip = std::min<std::size_t>(m_skip, bytes.size());
    bytes.remove_prefix(skip);
    m_skip -= static_cast<std::uint32_t>(skip);
    if (m_skip > 0) return std::nullopt;
    m_in_data = true;
  }
  std::string data = m_carry;
  data.append(bytes);
  // Rounds down to whole samples: of five bytes four are used and one waits in m_carry for the
  // next call.
  std::size_t whole = data.size() / 2 * 2;
  m_carry = data.substr(whole);
  if (whole == 0) return std::nullopt;
  int peak = 0;
  for (std::size_t i = 0; i < whole; i += 2) {
    auto hi = static_cast<unsigned char>(data[m_big_endian ? i : i + 1]);
    auto lo = static_cast<unsigned char>(data[m_big_endian ? i + 1 : i]);
    auto sample = static_cast<std::int16_t>(static_cast<std::uint16_t>(hi << 8 | lo));
    // Taken as int because -32768 has no positive counterpart in 16 bits; it gives a peak of
    // exactly 1.0.
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return std::min(1.0f, static_cast<float>(peak) / 32768.0f);
}

}  // namespace pipewire

RuntimeCapabilities PipeWireAudioRuntime::capabilities() {
  return {.balance = true, .mono = false, .channel_test = true, .microphone_meter = true};
}

std::expected<void, std::string> PipeWireAudioRuntime::set_balance(const AudioDevice& sink, double balance) {
  if (!std::isfinite(balance) || balance < 0.0 || balance > 1.0) return std::unexpected(std::string(kBalanceRange));
  auto node = live_device(sink.id, NodeKind::sink);
  if (!node) return std::unexpected(node.error());
  if (node->channel_volumes.size() != 2) return std::unexpected(std::string(kStereoRequired));
  double loudest = std::max(node->channel_volumes[0], node->channel_volumes[1]);
  // Back from the stored linear volume to the cubic scale. The louder channel is the reference, so
  // repeated balance changes do not lower the volume step by step.
  const double level = std::cbrt(std::max(0.0, loudest));
  auto [left, right] = pipewire::balanced_volumes(level, balance);
  // Fixed notation with nine decimals keeps even very small volumes free of an exponent.
  auto out = pipewire::run_tool("pw-cli", {"set-param", std::to_string(node->id), "Props",
                                           fmt::format("{{ channelVolumes: [ {:.9f}, {:.9f} ] }}", left, right)});
  if (!out) return std::unexpected(std::move(out.error()));
  return {};
}

std::expected<std::unique_ptr<RuntimeHandle>, std::string> PipeWireAudioRuntime::start_mono(const AudioDevice&) {
  return std::unexpected(std::string(kMonoUnavailable));
}

std::expected<std::unique_ptr<RuntimeHandle>, std::string> PipeWireAudioRuntime::start_channel_test(
    const AudioDevice& sink, SpeakerChannel channel) {
  auto node = live_device(sink.id, NodeKind::sink);
  if (!node) return std::unexpected(node.error());
  if (node->channel_volumes.size() != 2) return std::unexpected(std::string(kStereoRequired));
  // The tone is generated in memory and given to the player as its standard input, which the final
  // "-" argument selects.
  const std::string tone = pipewire::channel_tone(channel);
  auto process = bounded_command::Spawned::start(
      programs::path("pw-cat"),
      {"--playback", "--target", std::to_string(node->serial), "--rate", std::to_string(pipewire::kToneRate),
       "--channels", "2", "--channel-map", "FL,FR", "--format", "s16", "-P", kToneProperties, "-"},
      tone, bounded_command::kDefaultOutputCap, kToneTimeout);
  if (!process) return std::unexpected(process.error().text());
  return std::make_unique<ToneTest>(std::move(*process));
}

std::expected<std::unique_ptr<MicrophoneMeter>, std::string> PipeWireAudioRuntime::start_microphone_meter(
    const AudioDevice& source, std::chrono::milliseconds duration) {
  auto node = live_device(source.id, NodeKind::source);
  if (!node) return std::unexpected(node.error());
  auto meter = FifoMeter::start(node->serial, duration);
  if (!meter) return std::unexpected(std::move(meter.error()));
  return std::unique_ptr<MicrophoneMeter>(std::move(*meter));
}

}  // namespace media::audio
