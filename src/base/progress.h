// One self-overwriting status line on standard error for long work (packing,
// uploads, downloads), drawn only where a person watches (the caller says
// whether one does, see cmd::ProgressWanted). Work that ends within
// half a second draws nothing; the line is redrawn at most ten times a second
// and cleared when the work ends. Standard output is never touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tw::base {

// --- Interface ---

class Progress {
 public:
  // `verb` starts the line ("Uploading"); `total` bytes when known, else -1.
  // Nothing is drawn unless `enabled`.
  Progress(std::string verb, bool enabled, int64_t total = -1);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void SetTotal(int64_t total) { total_ = total; }
  // Bytes done so far, and files when the work counts them (-1: it does not).
  void Update(int64_t bytes, int64_t files = -1);
  // For work that reads a known amount while it sends what it made of it:
  // bytes read so far out of `total`, and bytes sent.
  void UpdateRead(int64_t read, int64_t total, int64_t sent);
  // A line of its own on standard error (a warning), written where the
  // progress line stood, which the next update draws again below it.
  void Note(const std::string& line);
  // Clears the line (when one was drawn); later updates draw nothing.
  void Finish();

  // The line for a state of the work: what the terminal shows.
  static std::string Line(const std::string& verb, int64_t bytes, int64_t total, int64_t files, double seconds);
  static std::string ReadLine(const std::string& verb, int64_t read, int64_t total, int64_t sent, double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  // Whether a line is due now; the seconds since the work began when it is.
  bool due(double* seconds);
  void draw(const std::string& line);
  std::string verb_;
  int64_t total_;
  bool enabled_;
  bool drawn_ = false;
  bool finished_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point lastDraw_{};
};

}  // namespace tw::base
