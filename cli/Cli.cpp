// tarnutil-cli: option parsing, the runs over one or many inputs, and the progress bar.
#include "Cli.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>

#include "Bitmap.h"
#include "ImageFile.h"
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
  tarnutil-cli [options] INPUT OUTPUT
  tarnutil-cli [options] --out-dir DIR INPUT...

Scales, rotates and shifts images with area-exact resampling: every output pixel is the
area-weighted average of the source pixels under it, and what no source pixel covers takes
the background colour. The stages run in this order, each skipped when it would change
nothing: scale, rotate, shift.

Files: BMP (any kind), PNG, JPEG and TIFF are read, chosen by their content. Each becomes
24-bit colour: 16-bit samples become 8-bit ones rounded to nearest, grey becomes R = G = B,
palettes are expanded, and transparent parts are laid over the background colour
(--background), the same colour that fills uncovered areas. A JPEG photo is turned upright
as its EXIF orientation says; colour profiles are ignored. The result is written in the
format its name's extension names: .bmp (24-bit), .png and .tif/.tiff (lossless 8-bit
RGB) or .jpg/.jpeg (quality 92 by default, colour at full resolution), unless --format
says otherwise.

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
  --format F          write F: bmp, png, tiff or jpeg, whatever the output name says; with
                      --out-dir the results take F's extension (a.png becomes a.jpg)
  --quality Q         JPEG quality from 1 (smallest) to 100 (best); default 92
  --out-dir DIR       write each result into DIR under its input's file name; several
                      inputs may then be given, and a failure does not stop the others;
                      two inputs of the same file name are refused before any work
  --threads N         number of threads (default: all cores)
  --time              print the calculation time in seconds
  --help              show this text

Exit status: 0 success, 1 a file could not be read or written or processing failed,
2 a usage error. An output file is never left half-written.

Examples:
  tarnutil-cli --scale 0.5 --angle 30 photo.bmp photo-small-turned.bmp
  tarnutil-cli --angle 90 --centre 0,0 --background 255,255,255 in.bmp out.bmp
  tarnutil-cli --shift 0.5,0.5 --out-dir shifted a.bmp b.bmp c.bmp
  tarnutil-cli --background 255,255,255 logo.png logo.jpg
  tarnutil-cli --scale 0.25 --format jpeg --quality 85 --out-dir small a.tif b.png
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
  std::optional<TarnUtils::ImageFormat> format;  // --format; else each output's extension
  TarnUtils::ImageSaveOptions save;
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
    } else if (arg == "--format") {
      const std::string text = value();
      options.format = TarnUtils::FormatFromName(text);
      if (!options.format)
        throw UsageError{"--format: \"" + text + "\" is not one of bmp, png, tiff, jpeg"};
    } else if (arg == "--quality") {
      const std::string text = value();
      if (!WholeNumber(text, 3, options.save.JpegQuality) || options.save.JpegQuality < 1 ||
          options.save.JpegQuality > 100)
        throw UsageError{"--quality: \"" + text + "\" is not a whole number from 1 to 100"};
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
    throw UsageError{options.files.size() < 2 ? "expected INPUT OUTPUT"
                                              : "more than one input needs --out-dir DIR"};
  }
  // Every output's format is known before any work: from --format or the output's name,
  // which under --out-dir is the input's.
  if (!options.format)
    for (std::size_t i = options.outDir ? 0 : 1; i < options.files.size(); ++i) {
      const std::string& name = options.files[i];
      if (TarnUtils::FormatFromPath(name)) continue;
      const std::string extension = TarnUtils::PathExtension(name);
      throw UsageError{(extension.empty() ? "the output \"" + name + "\" has no extension"
                                          : "unknown output extension \"" + extension + "\" in \"" +
                                                name + "\"") +
                       "; use .bmp, .png, .tif, .tiff, .jpg or .jpeg, or --format"};
    }
  if (options.format && !options.outDir) {
    const auto named = TarnUtils::FormatFromPath(options.files[1]);
    if (named && *named != *options.format)
      throw UsageError{"--format " + TarnUtils::FormatName(*options.format) +
                       " does not match the output name \"" + options.files[1] + "\""};
  }
  return options;
}

// The file an input's result goes to under --out-dir: the input's name in DIR, with the
// extension of --format when it is given.
std::filesystem::path OutDirTarget(const Options& options, const std::string& input) {
  std::filesystem::path name = TarnUtils::PathFromUtf8(input).filename();
  if (options.format)
    name.replace_extension(TarnUtils::PathFromUtf8(TarnUtils::FormatExtension(*options.format)));
  return TarnUtils::PathFromUtf8(*options.outDir) / name;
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

// The first two inputs whose outputs would be the same file, as their indices. File names
// compare without regard to case on Windows, where the file system does the same.
std::optional<std::pair<std::size_t, std::size_t>> FirstOutputClash(
    const std::vector<std::string>& inputs, const std::vector<std::string>& targets) {
  std::map<std::string, std::size_t> seen;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string key = targets[i];
#ifdef _WIN32
    for (char& c : key) c = char(std::tolower(static_cast<unsigned char>(c)));
#endif
    const auto [at, added] = seen.emplace(key, i);
    if (!added) return std::make_pair(at->second, i);
  }
  return std::nullopt;
}

// Reads, processes and writes one image; returns true on success, reporting failures.
bool ProcessFile(const Options& options, const std::string& input, const std::string& output,
                 bool progress, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  if (std::filesystem::equivalent(TarnUtils::PathFromUtf8(input), TarnUtils::PathFromUtf8(output),
                                  ec)) {
    err << "tarnutil-cli: " << output << ": refusing to overwrite the input file\n";
    return false;
  }
  TarnUtils::TBitmap source, workA, workB;
  try {
    TarnUtils::LoadImageFile(input, options.params.BackgroundColour, source);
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
    const auto format = options.format ? options.format : TarnUtils::FormatFromPath(output);
    TarnUtils::SaveImageFile(result, output, format.value_or(TarnUtils::ImageFormat::Bmp),
                             options.save);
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

  if (!options.outDir)
    return ProcessFile(options, options.files[0], options.files[1], progress, out, err) ? 0 : 1;

  std::error_code ec;
  if (!std::filesystem::is_directory(TarnUtils::PathFromUtf8(*options.outDir), ec)) {
    err << "tarnutil-cli: --out-dir: \"" << *options.outDir << "\" is not a folder\n";
    return 1;
  }
  std::vector<std::string> targets;
  for (const std::string& input : options.files)
    targets.push_back(PathText(OutDirTarget(options, input)));
  if (const auto clash = FirstOutputClash(options.files, targets)) {
    err << "tarnutil-cli: \"" << options.files[clash->first] << "\" and \""
        << options.files[clash->second] << "\" would both be written to \"" << targets[clash->first]
        << "\"\n";
    return 2;
  }
  int failures = 0;
  for (std::size_t i = 0; i < options.files.size(); ++i)
    if (!ProcessFile(options, options.files[i], targets[i], progress, out, err)) ++failures;
  if (failures > 0)
    err << "tarnutil-cli: " << failures << " of " << options.files.size() << " files failed\n";
  return failures > 0 ? 1 : 0;
}

}  // namespace TarnCli
