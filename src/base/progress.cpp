// The progress line.
#include "base/progress.h"

#include <cmath>

#include <cstdio>
#include <iostream>

#include "base/text.h"

namespace tw::base {
namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(500);
constexpr auto kRedraw = std::chrono::milliseconds(100);

std::string megabytes(int64_t bytes) { return Sprintf("%.1f MB", static_cast<double>(bytes) / 1e6); }

// Rounds to whole seconds before splitting them, so 59.6 becomes 1:00 and not 0:60; 3725 gives
// 1:02:05.
std::string clock(double seconds) {
  const long long s = std::llround(seconds);
  if (s >= 3600) return Sprintf("%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return Sprintf("%lld:%02lld", s / 60, s % 60);
}

// " / TOTAL (N%)" after a count of bytes when the total is known, then the
// rate and the time left.
std::string shareAndPace(int64_t bytes, int64_t total, double seconds, const char* word) {
  std::string out;
  if (total > 0) {
    // The cast drops the fraction, so 999 of 1000 bytes shows 99%, not 100%.
    out += " / " + megabytes(total) + word +
           Sprintf(" (%d%%)", static_cast<int>(100.0 * static_cast<double>(bytes) / static_cast<double>(total)));
  }
  // Both must be positive: seconds divides here, and the rate made from bytes divides below. With
  // 30 of 120 MB done in 10 s, the rate is 3.0 MB/s and the remaining 90 MB give 0:30 left.
  if (seconds > 0 && bytes > 0) {
    const double rate = static_cast<double>(bytes) / seconds;
    out += "  " + megabytes(static_cast<int64_t>(rate)) + "/s";
    if (total > 0 && bytes < total) out += "  " + clock(static_cast<double>(total - bytes) / rate) + " left";
  }
  return out;
}

}  // namespace

Progress::Progress(std::string verb, bool enabled, int64_t total)
    : verb_(std::move(verb)), total_(total), enabled_(enabled) {}

Progress::~Progress() { Finish(); }

std::string Progress::Line(const std::string& verb, int64_t bytes, int64_t total, int64_t files, double seconds) {
  std::string line = verb;
  if (files >= 0) line += Sprintf(" %lld files,", static_cast<long long>(files));
  line += ' ';
  line += megabytes(bytes);
  return line + shareAndPace(bytes, total, seconds, "");
}

std::string Progress::ReadLine(const std::string& verb, int64_t read, int64_t total, int64_t sent, double seconds) {
  // Share, rate and time left all come from the bytes read, since the total counts those; the
  // bytes sent are only appended.
  return verb + " " + megabytes(read) + shareAndPace(read, total, seconds, " read") + ", " + megabytes(sent) + " sent";
}

// A true result also records the draw time, so the caller must draw then; on false, the seconds
// are left untouched.
bool Progress::due(double* seconds) {
  if (!enabled_ || finished_) return false;
  const auto now = Clock::now();
  if (now - start_ < kQuietStart || now - lastDraw_ < kRedraw) return false;
  lastDraw_ = now;
  *seconds = std::chrono::duration<double>(now - start_).count();
  return true;
}

void Progress::draw(const std::string& line) {
  // Carriage return and erase-line: the line replaces itself.
  std::cerr << "\r\x1b[K" << line << std::flush;
  drawn_ = true;
}

void Progress::Update(int64_t bytes, int64_t files) {
  double seconds = 0;
  if (due(&seconds)) draw(Line(verb_, bytes, total_, files, seconds));
}

void Progress::UpdateRead(int64_t read, int64_t total, int64_t sent) {
  double seconds = 0;
  if (due(&seconds)) draw(ReadLine(verb_, read, total, sent, seconds));
}

// Does not look at enabled_, so a warning appears even where no progress line is drawn.
void Progress::Note(const std::string& line) {
  // Finish has already erased the line but leaves drawn_ set, hence the check of both flags.
  std::cerr << (drawn_ && !finished_ ? "\r\x1b[K" : "") << line << "\n" << std::flush;
  drawn_ = false;
  lastDraw_ = {};  // the progress line comes back with the next update
}

void Progress::Finish() {
  // The destructor calls this again after an explicit call; the second one does nothing.
  if (finished_) return;
  finished_ = true;
  if (drawn_) std::cerr << "\r\x1b[K" << std::flush;
}

}  // namespace tw::base
