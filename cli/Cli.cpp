// tarnutil-cli: option parsing, the runs over one or many inputs, and the progress bar.
#include "Cli.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>

#include "Bitmap.h"
#include "NumberText.h"
#include "Parallel.h"
#include "Pipeline.h"
#include "ScaleImage.h"

#ifdef _WIN32
#include <io.h>
#define TARN_ISATTY _isatty
#else
#include <unistd.h>
#define TARN_ISATTY isatty
#endif

namespace TarnCli {

using TarnUtils::Extended;

namespace {

const char* const kUsage = R"(Usage:
  tarnutil-cli [options] INPUT.bmp OUTPUT.bmp
  tarnutil-cli [options] --out-dir DIR INPUT.bmp...

Scales, rotates and shifts BMP images with area-exact resampling: every output pixel is
the area-weighted average of the source pixels under it, and what no source pixel covers
takes the background colour. The stages run in this order, each skipped when it would
change nothing: scale, rotate, shift. Any BMP is read; the result is a 24-bit BMP.

Options:
  --scale SX,SY       scale factors for width and height (positive numbers);
  --scale S           one factor for both. Example: --scale 0.5  or  --scale 2,1.5
  --angle DEG         rotate by DEG degrees clockwise as seen on screen; a negative angle
                      turns counter-clockwise. Example: --angle 30  or  --angle -90
  --ccw               turn the direction round: --angle 30 --ccw turns 30 degrees
                      counter-clockwise
  --centre X,Y        centre of rotation in pixels of the image that reaches the rotation
                      (the scaled image when --scale is given), origin at its top-left
                      corner, x to the right and y down; whole numbers lie on pixel
                      corners. Default: the middle, W/2,H/2. Example: --centre 100,50.5
                      (--center is the same)
  --shift DX,DY       move the picture DX pixels right and DY down (negative: left, up);
  --shift DX          fractions mix neighbouring pixels by area; the size stays.
                      Example: --shift 0.5,-2.25  or  --shift 3
  --background R,G,B  colour of what no source pixel covers, each 0..255 (default 0,0,0).
                      Example: --background 255,255,255
  --out-dir DIR       write each result into DIR under its input's file name; several
                      inputs may then be given, and a failure does not stop the others
  --threads N         number of threads (default: all cores)
  --time              print the calculation time in seconds
  --help              show this text

Exit status: 0 success, 1 a file could not be read or written or processing failed,
2 a usage error. An output file is never left half-written.

Examples:
  tarnutil-cli --scale 0.5 --angle 30 photo.bmp photo-small-turned.bmp
  tarnutil-cli --angle 90 --centre 0,0 --background 255,255,255 in.bmp out.bmp
  tarnutil-cli --shift 0.5,0.5 --out-dir shifted a.bmp b.bmp c.bmp
)";

struct UsageError {
  std::string message;
};

struct Options {
  // As given: the angle keeps its sign, and the centre is set per image.
  TarnUtils::TransformParams params;
  bool counterClockwise = false;
  std::optional<std::pair<Extended, Extended>> centre;
  std::optional<std::string> outDir;
  int threads = 0;
  bool time = false;
  bool help = false;
  std::vector<std::string> files;
};

std::vector<std::string> SplitCommas(const std::string& text) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, ',')) parts.push_back(part);
  if (!text.empty() && text.back() == ',') parts.push_back("");
  return parts;
}

Extended Number(const std::string& option, const std::string& text) {
  Extended value = 0;
  if (!TarnUtils::ParseReal(text, value))
    throw UsageError{option + ": \"" + text + "\" is not a number"};
  return value;
}

// Decimal digits only, at most maxDigits of them; false for anything else.
bool WholeNumber(const std::string& text, std::size_t maxDigits, int& value) {
  if (text.empty() || text.size() > maxDigits ||
      text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::stoi(text);
  return true;
}

// One or two numbers separated by a comma.
std::vector<Extended> Numbers(const std::string& option, const std::string& text,
                              std::size_t minCount, std::size_t maxCount, const std::string& form) {
  const std::vector<std::string> parts = SplitCommas(text);
  if (parts.size() < minCount || parts.size() > maxCount)
    throw UsageError{option + " expects " + form + ", got \"" + text + "\""};
  std::vector<Extended> values;
  for (const std::string& part : parts) values.push_back(Number(option, part));
  return values;
}

Options Parse(const std::vector<std::string>& args) {
  Options options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError{arg + " needs a value"};
      return args[++i];
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--scale") {
      const auto v = Numbers(arg, value(), 1, 2, "SX,SY or one factor S");
      options.params.ScaleX = v[0];
      options.params.ScaleY = v.size() > 1 ? v[1] : v[0];
      if (!(options.params.ScaleX > 0) || !(options.params.ScaleY > 0))
        throw UsageError{"--scale: the factors must be positive numbers"};
    } else if (arg == "--angle") {
      options.params.Angle = Number(arg, value());
    } else if (arg == "--ccw") {
      options.counterClockwise = !options.counterClockwise;
    } else if (arg == "--centre" || arg == "--center") {
      const auto v = Numbers(arg, value(), 2, 2, "X,Y");
      options.centre = std::make_pair(v[0], v[1]);
    } else if (arg == "--shift") {
      const auto v = Numbers(arg, value(), 1, 2, "DX,DY or one number DX");
      options.params.ShiftX = v[0];
      options.params.ShiftY = v.size() > 1 ? v[1] : 0;
    } else if (arg == "--background") {
      const std::string text = value();
      const auto parts = SplitCommas(text);
      if (parts.size() != 3) throw UsageError{"--background expects R,G,B, got \"" + text + "\""};
      std::uint8_t rgb[3];
      for (int c = 0; c < 3; ++c) {
        const std::string& part = parts[std::size_t(c)];
        int component = 0;
        if (!WholeNumber(part, 3, component) || component > 255)
          throw UsageError{"--background: \"" + part + "\" is not a whole number from 0 to 255"};
        rgb[c] = std::uint8_t(component);
      }
      options.params.BackgroundColour = {rgb[0], rgb[1], rgb[2]};
    } else if (arg == "--out-dir") {
      options.outDir = value();
    } else if (arg == "--threads") {
      const std::string text = value();
      if (!WholeNumber(text, 4, options.threads) || options.threads < 1)
        throw UsageError{"--threads: \"" + text + "\" is not a whole number of at least 1"};
    } else if (arg == "--time") {
      options.time = true;
    } else if (arg == "--") {
      options.files.insert(options.files.end(), args.begin() + long(i) + 1, args.end());
      break;
    } else if (arg.size() > 1 && arg[0] == '-' && !(std::isdigit(unsigned(arg[1])))) {
      throw UsageError{"unknown option " + arg};
    } else {
      options.files.push_back(arg);
    }
  }
  if (options.help) return options;
  if (options.outDir) {
    if (options.files.empty()) throw UsageError{"no input file given"};
  } else if (options.files.size() != 2) {
    throw UsageError{options.files.size() < 2 ? "expected INPUT.bmp OUTPUT.bmp"
                                              : "more than one input needs --out-dir DIR"};
  }
  return options;
}

std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A bar on stderr that redraws itself in place; only used when stderr is a terminal.
class ProgressBar {
 public:
  explicit ProgressBar(std::ostream& err, std::string name) : err_(err), name_(std::move(name)) {}
  ~ProgressBar() {
    if (drawn_) err_ << "\r" << std::string(name_.size() + 60, ' ') << "\r" << std::flush;
  }
  void Show(int stage, int stages, double fraction) {
    const double overall = (stage + fraction) / std::max(stages, 1);
    const int filled = int(overall * 30);
    if (filled == lastFilled_) return;
    lastFilled_ = filled;
    drawn_ = true;
    err_ << "\r" << name_ << " [" << std::string(std::size_t(filled), '#')
         << std::string(std::size_t(30 - filled), '.') << "] " << int(overall * 100) << "%"
         << std::flush;
  }

 private:
  std::ostream& err_;
  std::string name_;
  int lastFilled_ = -1;
  bool drawn_ = false;
};

// The images of one run. A batch keeps them from one file to the next, so that each file's
// images take the memory of the previous file's instead of fresh pages.
struct RunImages {
  TarnUtils::TBitmap source, workA, workB;
};

// Reads, processes and writes one image; returns true on success, reporting failures.
bool ProcessFile(const Options& options, const std::string& input, const std::string& output,
                 bool progress, RunImages& images, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (std::filesystem::equivalent(TarnUtils::PathFromUtf8(input), TarnUtils::PathFromUtf8(output),
                                  ec)) {
    err << "tarnutil-cli: " << output << ": refusing to overwrite the input file\n";
    return false;
  }
  // The previous file's pixels are not needed any more; their memory is.
  TarnUtils::TBitmap &source = images.source, &workA = images.workA, &workB = images.workB;
  source.DiscardPixels();
  workA.DiscardPixels();
  workB.DiscardPixels();
  try {
    source.LoadFromFile(input);
  } catch (const TarnUtils::ImageError& e) {
    err << "tarnutil-cli: " << input << ": " << e.what() << "\n";
    return false;
  }

  TarnUtils::TransformParams params = options.params;
  // A negative angle turns the other way; --ccw turns the direction round once more.
  params.Angle = std::fabs(options.params.Angle);
  const bool counterClockwise = (options.params.Angle < 0) != options.counterClockwise;
  if (options.centre) {
    params.CentreX = options.centre->first;
    params.CentreY = options.centre->second;
  } else {
    // The middle of the image that reaches the rotation (a factor of 1 keeps a side).
    params.CentreX = Extended(TarnUtils::ScaledLength(source.Width(), params.ScaleX)) / 2;
    params.CentreY = Extended(TarnUtils::ScaledLength(source.Height(), params.ScaleY)) / 2;
  }

  TarnUtils::PipelineHooks hooks;
  hooks.CounterClockwise = [&] { return counterClockwise; };
  std::optional<ProgressBar> bar;
  if (progress) {
    bar.emplace(err, PathText(TarnUtils::PathFromUtf8(input).filename()));
    hooks.Progress = [&](int stage, int stages, double fraction) {
      bar->Show(stage, stages, fraction);
    };
  }
  const TarnUtils::PipelineOutcome outcome =
      TarnUtils::RunPipeline(params, hooks, source, workA, workB);
  bar.reset();
  if (!outcome.Ok) {
    err << "tarnutil-cli: " << input << ": " << outcome.Error << "\n";
    return false;
  }
  const TarnUtils::TBitmap& result = TarnUtils::ImageInSlot(outcome.Result, source, workA, workB);
  try {
    result.SaveToFile(output);
  } catch (const TarnUtils::ImageError& e) {
    err << "tarnutil-cli: " << e.what() << "\n";
    return false;
  }
  if (options.time)
    out << (options.outDir ? input + ": " : std::string())
        << "Calculation time (sec): " << TarnUtils::FormatGeneral(outcome.Seconds) << "\n";
  return true;
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Options options;
  try {
    options = Parse(args);
  } catch (const UsageError& e) {
    err << "tarnutil-cli: " << e.message << "\nTry 'tarnutil-cli --help'.\n";
    return 2;
  }
  if (options.help) {
    out << kUsage;
    return 0;
  }
  TarnUtils::SetWorkerThreads(options.threads);
  const bool progress = &err == &std::cerr && TARN_ISATTY(2);

  RunImages images;
  if (!options.outDir) {
    const bool ok =
        ProcessFile(options, options.files[0], options.files[1], progress, images, out, err);
    return ok ? 0 : 1;
  }

  std::error_code ec;
  if (!std::filesystem::is_directory(TarnUtils::PathFromUtf8(*options.outDir), ec)) {
    err << "tarnutil-cli: --out-dir: \"" << *options.outDir << "\" is not a folder\n";
    return 1;
  }
  int failures = 0;
  for (const std::string& input : options.files) {
    const std::filesystem::path target =
        TarnUtils::PathFromUtf8(*options.outDir) / TarnUtils::PathFromUtf8(input).filename();
    if (!ProcessFile(options, input, PathText(target), progress, images, out, err)) ++failures;
  }
  if (failures > 0)
    err << "tarnutil-cli: " << failures << " of " << options.files.size() << " files failed\n";
  return failures > 0 ? 1 : 0;
}

}  // namespace TarnCli
