// The Python module tarnutil: the area-exact operations over numpy arrays.
//
// An array becomes a TBitmap by its shape and dtype: H x W and H x W x 1 grey, x 2 grey +
// alpha, x 3 colour, x 4 colour + alpha; uint8 8-bit, uint16 16-bit samples. Array channel k
// is the image's sample k, both ways, so that the caller's channel order (RGB or BGR) comes
// back as it went in: the image layer's "blue" sample is simply channel 0. Only the
// background, which the core receives as R, G, B, needs turning round: its channel 0 becomes
// the BackgroundColour's B, which the core writes into sample 0.
//
// The pixels are copied once into the image (row by row when the rows are contiguous,
// sample by sample for any other strides) and computed with the interpreter's lock released;
// the result becomes a new C-contiguous array that takes over the image's memory when its rows
// have no padding, and a copy of it otherwise.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "Background.h"
#include "Bitmap.h"
#include "ImageError.h"
#include "ImageFile.h"
#include "NumberText.h"
#include "NumericRules.h"
#include "Parallel.h"
#include "Pipeline.h"
#include "PixelValues.h"
#include "RotateImage.h"
#include "RotationGeometry.h"
#include "ScaleImage.h"
#include "ShiftImage.h"

namespace py = pybind11;
using TarnUtils::BackgroundColour;
using TarnUtils::Extended;
using TarnUtils::TBitmap;
using TarnUtils::TLayout;

namespace {

// An array the module accepted, and what the image layer makes of it.
struct ArrayImage {
  py::array array;
  std::int32_t height = 0, width = 0;
  int channels = 1;   // 1 for an H x W array
  bool flat = false;  // H x W: no channel axis
  int bits = 8;

  TLayout Layout() const { return TLayout{std::uint8_t(channels), std::uint8_t(bits)}; }
  std::uint32_t MaxSample() const { return bits == 16 ? 65535u : 255u; }
  const char* DtypeName() const { return bits == 16 ? "uint16" : "uint8"; }
};

std::string TypeName(const py::handle& object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

std::string ShapeText(const py::array& array) {
  std::string text = "(";
  for (py::ssize_t i = 0; i < array.ndim(); ++i)
    text += (i ? ", " : "") + std::to_string(array.shape(i));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

// Checks dtype and shape, refusing anything else with a message naming what was given and
// what is accepted; nothing is converted.
ArrayImage Accept(const char* function, const py::object& img) {
  const std::string where = std::string("tarnutil.") + function + ": ";
  if (!py::isinstance<py::array>(img))
    throw py::type_error(where + "img must be a numpy array of uint8 or uint16, not " +
                         TypeName(img));
  ArrayImage a;
  a.array = py::reinterpret_borrow<py::array>(img);
  const py::dtype dtype = a.array.dtype();
  if (dtype.equal(py::dtype::of<std::uint8_t>())) {
    a.bits = 8;
  } else if (dtype.equal(py::dtype::of<std::uint16_t>())) {
    a.bits = 16;
  } else {
    throw py::type_error(where + "img has dtype " + std::string(py::str(py::handle(dtype))) +
                         "; accepted: uint8 or uint16 (in the machine's byte order)");
  }
  const py::ssize_t ndim = a.array.ndim();
  if (ndim != 2 && !(ndim == 3 && a.array.shape(2) >= 1 && a.array.shape(2) <= 4))
    throw py::value_error(where + "img has shape " + ShapeText(a.array) +
                          "; accepted: (H, W) or (H, W, C) with C = 1 (grey), 2 (grey + alpha), "
                          "3 (colour) or 4 (colour + alpha)");
  a.flat = ndim == 2;
  a.channels = a.flat ? 1 : int(a.array.shape(2));
  const py::ssize_t h = a.array.shape(0), w = a.array.shape(1);
  if (h < 1 || w < 1)
    throw py::value_error(where + "img has shape " + ShapeText(a.array) +
                          "; an image needs at least one row and one column");
  if (!TarnUtils::ImageSizeFits(w, h, a.Layout().PixelBytes()))
    throw py::value_error(where + "img of shape " + ShapeText(a.array) +
                          " is larger than an image may be");
  a.height = std::int32_t(h);
  a.width = std::int32_t(w);
  return a;
}

// Makes `image` show the array in place when its rows hold whole pixels of the image's layout
// one after the other (a C-contiguous array, or a crop of whole rows and columns of one):
// the operations only read their source. False, and nothing changes, for any other strides.
bool ViewIn(const ArrayImage& a, TBitmap& image) {
  const std::size_t sample = std::size_t(a.bits / 8), pixelBytes = sample * std::size_t(a.channels);
  const py::ssize_t rowStep = a.array.strides(0), columnStep = a.array.strides(1);
  const py::ssize_t channelStep = a.flat ? py::ssize_t(sample) : a.array.strides(2);
  if (columnStep != py::ssize_t(pixelBytes) ||
      (a.channels > 1 && channelStep != py::ssize_t(sample)) || rowStep <= 0 ||
      std::size_t(rowStep) < pixelBytes * std::size_t(a.width) ||
      reinterpret_cast<std::uintptr_t>(a.array.data()) % sample != 0 ||
      std::size_t(rowStep) % sample != 0)
    return false;
  image.ViewPixels(static_cast<const std::uint8_t*>(a.array.data()), a.width, a.height,
                   std::size_t(rowStep), a.Layout());
  return true;
}

// Copies the array (all channels, or only `channel` as grey) into `image`, which takes its
// size and layout. Runs without the interpreter's lock: it touches only the array's memory,
// which the caller's reference keeps.
void CopyIn(const ArrayImage& a, int channel, TBitmap& image) {
  const std::size_t sample = std::size_t(a.bits / 8);
  const int count = channel < 0 ? a.channels : 1;
  image.DiscardPixels();
  image.SetLayout(TLayout{std::uint8_t(count), std::uint8_t(a.bits)});
  image.SetSize(a.width, a.height);
  const auto* base = static_cast<const std::uint8_t*>(a.array.data());
  const py::ssize_t rowStep = a.array.strides(0), columnStep = a.array.strides(1);
  const py::ssize_t channelStep = a.flat ? py::ssize_t(sample) : a.array.strides(2);
  const std::uint8_t* first = base + (channel > 0 ? channel * channelStep : 0);
  const std::size_t pixelBytes = sample * std::size_t(count);
  const bool rowsWhole =
      columnStep == py::ssize_t(pixelBytes) && (count == 1 || channelStep == py::ssize_t(sample));
  for (std::int32_t y = 0; y < a.height; ++y) {
    const std::uint8_t* from = first + y * rowStep;
    std::uint8_t* to = image.ScanLine(y);
    if (rowsWhole) {
      std::memcpy(to, from, pixelBytes * std::size_t(a.width));
      continue;
    }
    for (std::int32_t x = 0; x < a.width; ++x)
      for (int c = 0; c < count; ++c, to += sample)
        std::memcpy(to, from + x * columnStep + c * channelStep, sample);
  }
}

// A new C-contiguous array of the image's dtype: H x W when `flat`, else H x W x `channels`.
py::array NewArray(const TBitmap& image, bool flat, int channels) {
  std::vector<py::ssize_t> shape{image.Height(), image.Width()};
  if (!flat) shape.push_back(channels);
  if (image.Layout().Bits == 16) return py::array_t<std::uint16_t>(shape);
  return py::array_t<std::uint8_t>(shape);
}

// A C-contiguous array over the image's own pixels, which it then owns, when the image's rows
// are stored without padding (H x W when `flat`, else H x W x channels); nothing otherwise, and
// the image is left as it was.
std::optional<py::array> Adopt(TBitmap& image, bool flat) {
  const TLayout layout = image.Layout();
  const std::size_t sample = layout.SampleBytes();
  // (An image that shows the caller's array in place is not the module's to hand over.)
  if (image.ViewsPixels() || image.RowStride() != std::size_t(image.Width()) * layout.PixelBytes())
    return std::nullopt;
  auto owned = std::make_unique<TBitmap>();
  TBitmap* kept = owned.get();
  const py::capsule owner(kept, [](void* p) { delete static_cast<TBitmap*>(p); });
  owned.release();
  kept->Swap(image);
  std::vector<py::ssize_t> shape{kept->Height(), kept->Width()};
  std::vector<py::ssize_t> strides{py::ssize_t(kept->RowStride()),
                                   py::ssize_t(layout.PixelBytes())};
  if (!flat) {
    shape.push_back(layout.Channels);
    strides.push_back(py::ssize_t(sample));
  }
  const py::dtype dtype =
      layout.Bits == 16 ? py::dtype::of<std::uint16_t>() : py::dtype::of<std::uint8_t>();
  return py::array(dtype, shape, strides, kept->Bits(), owner);
}

// Copies the image's samples into channel `channel` of `out` (all of them when -1). `out` is
// C-contiguous and of the image's size.
void CopyOut(const TBitmap& image, int channel, int outChannels, std::uint8_t* out) {
  const std::size_t sample = image.Layout().SampleBytes();
  const std::size_t rowBytes = std::size_t(image.Width()) * std::size_t(outChannels) * sample;
  for (std::int32_t y = 0; y < image.Height(); ++y) {
    const std::uint8_t* from = image.ScanLine(y);
    std::uint8_t* to = out + std::size_t(y) * rowBytes;
    if (channel < 0) {
      std::memcpy(to, from, rowBytes);
      continue;
    }
    for (std::int32_t x = 0; x < image.Width(); ++x)
      std::memcpy(to + (std::size_t(x) * std::size_t(outChannels) + std::size_t(channel)) * sample,
                  from + std::size_t(x) * sample, sample);
  }
}

// One value of a background tuple: a whole number in the array's sample range, and at 16 bits
// a multiple of 257 (the core holds the background in 8 bits, v standing for v * 257).
std::uint8_t BackgroundValue(const std::string& where, const ArrayImage& a, const py::handle& item,
                             std::size_t index) {
  const std::string name = "background[" + std::to_string(index) + "]";
  PyObject* whole = PyNumber_Index(item.ptr());
  if (!whole) {
    PyErr_Clear();
    throw py::type_error(where + name + " must be a whole number, not " + TypeName(item));
  }
  const long long v = PyLong_AsLongLong(whole);
  Py_DECREF(whole);
  if (v == -1 && PyErr_Occurred()) PyErr_Clear();
  if (v < 0 || v > (long long)a.MaxSample())
    throw py::value_error(where + name + " is " + std::string(py::str(item)) + "; accepted for " +
                          a.DtypeName() + ": 0 to " + std::to_string(a.MaxSample()));
  if (a.bits == 16 && v % 257 != 0)
    throw py::value_error(where + name + " is " + std::to_string(v) +
                          "; a uint16 background must be a multiple of 257 (0, 257, ..., 65535)");
  return std::uint8_t(a.bits == 16 ? v / 257 : v);
}

std::vector<std::uint8_t> BackgroundValues(const std::string& where, const ArrayImage& a,
                                           const py::object& background) {
  if (!py::isinstance<py::sequence>(background) || py::isinstance<py::str>(background) ||
      py::isinstance<py::bytes>(background))
    throw py::type_error(where + "background must be None or a tuple of whole numbers, not " +
                         TypeName(background));
  const py::sequence items = py::reinterpret_borrow<py::sequence>(background);
  std::vector<std::uint8_t> values;
  for (std::size_t i = 0; i < items.size(); ++i)
    values.push_back(BackgroundValue(where, a, items[i], i));
  return values;
}

// The background of a run with alpha: None is black, opaque where the image has no alpha and
// transparent where it has; 1 or 3 values are an opaque grey or colour, 2 or 4 the same with
// alpha, in the array's channel order (channel 0 is sample 0, the core's B).
BackgroundColour ImageBackground(const std::string& where, const ArrayImage& a,
                                 const py::object& background) {
  if (background.is_none())
    return a.Layout().HasAlpha() ? TarnUtils::TransparentBackground : BackgroundColour{};
  const std::vector<std::uint8_t> v = BackgroundValues(where, a, background);
  switch (v.size()) {
    case 1:
      return BackgroundColour{v[0], v[0], v[0], 255};
    case 2:
      return BackgroundColour{v[0], v[0], v[0], v[1]};
    case 3:
      return BackgroundColour{v[2], v[1], v[0], 255};
    case 4:
      return BackgroundColour{v[2], v[1], v[0], v[3]};
    default:
      throw py::value_error(where + "background has " + std::to_string(v.size()) +
                            " values; accepted: 1 (grey), 2 (grey, alpha), 3 (colour) or 4 "
                            "(colour, alpha), in the array's channel order");
  }
}

// The backgrounds of a run with alpha=False: one value per channel (0 for each when None).
std::vector<std::uint8_t> ChannelBackgrounds(const std::string& where, const ArrayImage& a,
                                             const py::object& background) {
  if (background.is_none()) return std::vector<std::uint8_t>(std::size_t(a.channels), 0);
  std::vector<std::uint8_t> v = BackgroundValues(where, a, background);
  if (v.size() != std::size_t(a.channels))
    throw py::value_error(
        where + "background has " + std::to_string(v.size()) +
        " values; with alpha=False it needs one per channel: " + std::to_string(a.channels));
  return v;
}

// Sets the calling thread's thread count for the operations it runs, for one call.
class CallThreads {
 public:
  explicit CallThreads(int count) { TarnUtils::SetThreadWorkerThreads(count); }
  ~CallThreads() { TarnUtils::SetThreadWorkerThreads(0); }
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;
};

int ThreadCount(const std::string& where, const std::optional<int>& threads) {
  if (!threads) return 0;
  if (*threads < 1)
    throw py::value_error(where + "threads must be 1 or more (None: all cores), not " +
                          std::to_string(*threads));
  return *threads;
}

// One operation on one image: writes its result into `work` (or the second work image) and
// returns the image that holds it, which is `source` itself when the operation changes nothing.
using Operation = std::function<const TBitmap&(const TBitmap& source, TBitmap& work, TBitmap& spare,
                                               const BackgroundColour&)>;

// Runs `operation` on the array: on the whole image (alpha=True, or a single channel), or
// once per channel, each channel a grey image over its own opaque grey background
// (alpha=False).
py::array Run(const char* function, const py::object& img, const py::object& background, bool alpha,
              const std::optional<int>& threads, const Operation& operation) {
  const std::string where = std::string("tarnutil.") + function + ": ";
  const ArrayImage a = Accept(function, img);
  const int threadCount = ThreadCount(where, threads);
  const bool perChannel = !alpha;
  std::vector<BackgroundColour> backgrounds;
  if (perChannel) {
    for (std::uint8_t v : ChannelBackgrounds(where, a, background))
      backgrounds.push_back(BackgroundColour{v, v, v, 255});
  } else {
    backgrounds.push_back(ImageBackground(where, a, background));
    if (a.flat && TarnUtils::ResultLayout(a.Layout(), backgrounds[0]).Channels != 1)
      throw py::value_error(where +
                            "this background gives the grey image a colour or alpha channel, "
                            "which an (H, W) result cannot hold; pass img[..., None] (shape "
                            "(H, W, 1)) to get the channels");
  }

  // Results per run, kept until the output array exists.
  std::vector<TBitmap> sources(backgrounds.size()), works(backgrounds.size()),
      spares(backgrounds.size());
  std::vector<const TBitmap*> results;
  std::string error;
  {
    py::gil_scoped_release unlocked;
    const CallThreads callThreads(threadCount);
    TarnUtils::UseExtendedPrecision();
    try {
      for (std::size_t k = 0; k < backgrounds.size(); ++k) {
        if (perChannel || !ViewIn(a, sources[k])) CopyIn(a, perChannel ? int(k) : -1, sources[k]);
        results.push_back(&operation(sources[k], works[k], spares[k], backgrounds[k]));
      }
    } catch (const TarnUtils::ImageError& e) {
      error = e.what();
    }
  }
  if (!error.empty()) {
    if (error.rfind("Not enough memory", 0) == 0) {
      PyErr_SetString(PyExc_MemoryError, (where + error).c_str());
      throw py::error_already_set();
    }
    throw py::value_error(where + error);
  }
  const TBitmap& first = *results.front();
  const int outChannels = perChannel ? a.channels : first.Layout().Channels;
  if (!perChannel) {
    // The result itself, when its rows have no padding: the array takes over its memory.
    TBitmap& result = &first == &works[0]    ? works[0]
                      : &first == &spares[0] ? spares[0]
                                             : sources[0];
    if (std::optional<py::array> adopted = Adopt(result, a.flat)) return *adopted;
  }
  py::array out = NewArray(first, a.flat, outChannels);
  auto* to = static_cast<std::uint8_t*>(out.mutable_data());
  {
    py::gil_scoped_release unlocked;
    for (std::size_t k = 0; k < results.size(); ++k)
      CopyOut(*results[k], perChannel ? int(k) : -1, outChannels, to);
  }
  return out;
}

}  // namespace

namespace {

// A number as the batch command would read it: its decimal text (Python's shortest repr for
// a float) read in extended precision, so that 0.3 means the decimal 0.3 and not the double
// nearest to it.
Extended Number(const std::string& where, const char* name, const py::handle& value) {
  if (!PyNumber_Check(value.ptr()) || py::isinstance<py::str>(value))
    throw py::type_error(where + name + " must be a number, not " + TypeName(value));
  const std::string text = py::str(value);
  Extended v = 0;
  if (!TarnUtils::ParseReal(text, v))
    throw py::value_error(where + name + " must be a finite number, not " + text);
  return v;
}

// Two numbers, or one standing for both (`single`: "both", or "first" when the second is 0).
std::pair<Extended, Extended> NumberPair(const std::string& where, const char* name,
                                         const py::object& value, bool oneForBoth) {
  if (py::isinstance<py::sequence>(value) && !py::isinstance<py::str>(value)) {
    const py::sequence items = py::reinterpret_borrow<py::sequence>(value);
    if (items.size() != 2)
      throw py::value_error(where + name + " must be a number or a pair of numbers, not " +
                            std::to_string(items.size()) + " values");
    return {Number(where, name, items[0]), Number(where, name, items[1])};
  }
  const Extended v = Number(where, name, value);
  return {v, oneForBoth ? v : Extended(0)};
}

std::optional<TarnUtils::PlanePoint> Centre(const std::string& where, const py::object& centre) {
  if (centre.is_none()) return std::nullopt;
  if (!py::isinstance<py::sequence>(centre) || py::isinstance<py::str>(centre) ||
      py::len(centre) != 2)
    throw py::type_error(where + "centre must be None or a pair (x, y) of numbers");
  const auto xy = NumberPair(where, "centre", centre, false);
  return TarnUtils::PlanePoint{xy.first, xy.second};
}

void CheckScale(const std::string& where, Extended sx, Extended sy) {
  if (!(sx > 0) || !(sy > 0))
    throw py::value_error(where + "the scale factors must be positive numbers");
}

// The angle as the batch command takes it: a negative one turns the other way, and
// counter_clockwise turns the direction round once more.
struct Turn {
  Extended angle = 0;
  bool counterClockwise = false;
};
Turn ReadTurn(const std::string& where, const py::object& angle, bool counterClockwise) {
  const Extended a = Number(where, "angle", angle);
  return Turn{std::fabs(a), (a < 0) != counterClockwise};
}

py::array Scale(const py::object& img, const py::object& sx, const py::object& sy,
                const py::object& background, bool alpha, std::optional<int> threads) {
  const std::string where = "tarnutil.scale: ";
  const Extended x = Number(where, "sx", sx);
  const Extended y = sy.is_none() ? x : Number(where, "sy", sy);
  CheckScale(where, x, y);
  return Run("scale", img, background, alpha, threads,
             [&](const TBitmap& source, TBitmap& work, TBitmap&,
                 const BackgroundColour& colour) -> const TBitmap& {
               if (x == 1 && y == 1) return source;
               TarnUtils::ScaleImage(source, work, x, y, colour);
               return work;
             });
}

py::array Rotate(const py::object& img, const py::object& angle, const py::object& centre,
                 bool counterClockwise, const py::object& background, bool alpha,
                 std::optional<int> threads) {
  const std::string where = "tarnutil.rotate: ";
  const Turn turn = ReadTurn(where, angle, counterClockwise);
  const auto point = Centre(where, centre);
  return Run("rotate", img, background, alpha, threads,
             [&](const TBitmap& source, TBitmap& work, TBitmap&,
                 const BackgroundColour& colour) -> const TBitmap& {
               // The pipeline's angle rules: reduced to [0, 360), nothing done for 0.
               Extended a = TarnUtils::ReduceAngle(turn.angle);
               if (a == 0) return source;
               if (turn.counterClockwise) a = 360 - a;
               const TarnUtils::PlanePoint c =
                   point ? *point : TarnUtils::DefaultCentre({}, source.Width(), source.Height());
               TarnUtils::RotateImage(source, work, a, c.X, c.Y, colour);
               return work;
             });
}

py::array Shift(const py::object& img, const py::object& dx, const py::object& dy,
                const py::object& background, bool alpha, std::optional<int> threads) {
  const std::string where = "tarnutil.shift: ";
  const Extended x = Number(where, "dx", dx), y = Number(where, "dy", dy);
  return Run("shift", img, background, alpha, threads,
             [&](const TBitmap& source, TBitmap& work, TBitmap&,
                 const BackgroundColour& colour) -> const TBitmap& {
               if (x == 0 && y == 0) return source;
               TarnUtils::ShiftImage(source, work, x, y, colour);
               return work;
             });
}

py::array Transform(const py::object& img, const py::object& scale, const py::object& angle,
                    const py::object& centre, bool counterClockwise, const py::object& shift,
                    const py::object& background, bool alpha, std::optional<int> threads) {
  const std::string where = "tarnutil.transform: ";
  TarnUtils::TransformParams params;
  if (!scale.is_none()) {
    std::tie(params.ScaleX, params.ScaleY) = NumberPair(where, "scale", scale, true);
    CheckScale(where, params.ScaleX, params.ScaleY);
  }
  const Turn turn = ReadTurn(where, angle, counterClockwise);
  params.Angle = turn.angle;
  const auto point = Centre(where, centre);
  if (!shift.is_none())
    std::tie(params.ShiftX, params.ShiftY) = NumberPair(where, "shift", shift, false);
  return Run("transform", img, background, alpha, threads,
             [&](const TBitmap& source, TBitmap& work, TBitmap& spare,
                 const BackgroundColour& colour) -> const TBitmap& {
               TarnUtils::TransformParams run = params;
               run.BackgroundColour = colour;
               const TarnUtils::PlanePoint c =
                   point ? *point : TarnUtils::DefaultCentre(run, source.Width(), source.Height());
               run.CentreX = c.X;
               run.CentreY = c.Y;
               TarnUtils::PipelineHooks hooks;
               hooks.CounterClockwise = [&] { return turn.counterClockwise; };
               const TarnUtils::PipelineOutcome outcome =
                   TarnUtils::RunPipeline(run, hooks, source, work, spare);
               if (!outcome.Ok) throw TarnUtils::ImageError(outcome.Error);
               switch (outcome.Result) {
                 case TarnUtils::ImageSlot::WorkA:
                   return work;
                 case TarnUtils::ImageSlot::WorkB:
                   return spare;
                 default:
                   return source;
               }
             });
}

std::string PathText(const char* function, const py::object& path) {
  const std::string where = std::string("tarnutil.") + function + ": ";
  if (!py::isinstance<py::str>(path) &&
      !py::isinstance(path, py::module_::import("os").attr("PathLike")))
    throw py::type_error(where + "path must be a str or os.PathLike, not " + TypeName(path));
  const py::object text = py::module_::import("os").attr("fspath")(path);
  if (!py::isinstance<py::str>(text))
    throw py::type_error(where + "path must name a file as str, not " + TypeName(text));
  return text.cast<std::string>();
}

py::array Load(const py::object& path) {
  const std::string file = PathText("load", path);
  TBitmap image;
  {
    py::gil_scoped_release unlocked;
    TarnUtils::LoadImageFile(file, image);
  }
  const TLayout layout = image.Layout();
  const bool flat = layout.Channels == 1;
  py::array out = NewArray(image, flat, layout.Channels);
  auto* to = static_cast<std::uint8_t*>(out.mutable_data());
  {
    py::gil_scoped_release unlocked;
    CopyOut(image, -1, layout.Channels, to);
  }
  return out;
}

void Save(const py::object& path, const py::object& img, int quality, const py::object& format) {
  const std::string where = "tarnutil.save: ";
  const std::string file = PathText("save", path);
  const ArrayImage a = Accept("save", img);
  std::optional<TarnUtils::ImageFormat> chosen;
  if (format.is_none()) {
    chosen = TarnUtils::FormatFromPath(file);
    if (!chosen)
      throw py::value_error(where + "the extension \"" + TarnUtils::PathExtension(file) +
                            "\" names no format; use .bmp, .png, .tif, .tiff, .jpg, .jpeg, "
                            ".webp or .avif, or format=");
  } else {
    if (py::isinstance<py::str>(format))
      chosen = TarnUtils::FormatFromName(format.cast<std::string>());
    if (!chosen)
      throw py::value_error(where + "format " + std::string(py::repr(format)) +
                            " is not one of \"bmp\", \"png\", \"tiff\", \"jpeg\", "
                            "\"webp\", \"avif\"");
  }
  if (quality < 1 || quality > 100)
    throw py::value_error(where + "quality must be from 1 to 100, not " + std::to_string(quality));
  TarnUtils::ImageSaveOptions options;
  options.JpegQuality = quality;
  TBitmap image;
  {
    py::gil_scoped_release unlocked;
    CopyIn(a, -1, image);
  }
  py::gil_scoped_release unlocked;
  TarnUtils::SaveImageFile(image, file, *chosen, options);
}

}  // namespace

PYBIND11_MODULE(tarnutil, m) {
  m.doc() = R"(Area-exact scaling, rotation and shift of numpy arrays.

Every output pixel is the area-weighted average of the source pixels under it, and what no
source pixel covers takes the background. Results are byte for byte what the batch command
tarnutil-cli writes for the same image and parameters.

Arrays
    uint8 or uint16, shaped (H, W) or (H, W, 1) grey, (H, W, 2) grey + alpha, (H, W, 3)
    colour, (H, W, 4) colour + alpha. Anything else raises TypeError (dtype) or ValueError
    (shape); nothing is converted silently. Any strides are accepted (views, crops,
    img[..., ::-1]); the result is a new C-contiguous array of the input's dtype and number
    of dimensions.

Channel order
    The caller's: channel 0 stays channel 0, so RGB arrays come back RGB and BGR arrays BGR.
    Only `background` must be given in the same order as the array's channels. load()
    returns colour as blue, green, red (as the image layer holds it, and as OpenCV's imread
    gives it); save() takes that order too.

Alpha
    Two and four channels are grey or colour with straight alpha, averaged premultiplied.
    alpha=False treats every channel as independent data (depth maps, masks): the operation
    runs once per channel on that channel alone as a grey image, each over its own
    background value.

Background
    None: black, opaque for arrays without alpha, transparent for arrays with alpha. A
    tuple of 1 or 3 values is an opaque grey or colour, 2 or 4 values the same with alpha,
    in the array's channel order (with alpha=False: one value per channel), each in the
    dtype's range. The result has alpha exactly when the background is not opaque, and is
    colour when a grey array gets a colour background (give an (H, W, 1) array for that).
    uint16 backgrounds must be multiples of 257 (the core holds them in 8 bits).

Numbers
    Read from their decimal text in extended precision, as the batch command reads its
    options: sx=0.3 means the decimal 0.3. A call that changes nothing (factor 1, angle 0,
    shift 0) returns a copy of its input.

Threads
    The computation runs without the interpreter lock, so Python threads run in parallel.
    threads=N uses N cores for that call alone (default None: all cores).

Errors
    Files: ImageFileError, a subclass of OSError, with the image layer's message.
)";

  py::register_exception<TarnUtils::ImageError>(m, "ImageFileError", PyExc_OSError);
  m.attr("ImageFileError").attr("__doc__") =
      "A file that could not be read or written; the message says why (subclass of OSError).";

  m.def("scale", &Scale, py::arg("img"), py::kw_only(), py::arg("sx"), py::arg("sy") = py::none(),
        py::arg("background") = py::none(), py::arg("alpha") = true,
        py::arg("threads") = py::none(),
        R"(Scales img by sx horizontally and sy vertically (sy defaults to sx).

The result has round-outward(W * sx) x round-outward(H * sy) pixels; each is the area
average of the source under it, with the background beyond the right and bottom edges
where the size rounds outward.

Example:
    >>> small = tarnutil.scale(img, sx=0.5)          # (3000, 4000, 3) -> (1500, 2000, 3)
)");

  m.def("rotate", &Rotate, py::arg("img"), py::kw_only(), py::arg("angle"),
        py::arg("centre") = py::none(), py::arg("counter_clockwise") = false,
        py::arg("background") = py::none(), py::arg("alpha") = true,
        py::arg("threads") = py::none(),
        R"(Rotates img clockwise by angle degrees about centre, into the rotated frame.

centre is (x, y) in pixels, origin at the top-left corner, x right and y down; whole numbers
lie on pixel corners; default the middle (W/2, H/2). A negative angle turns
counter-clockwise; counter_clockwise=True turns the direction round.

Example:
    >>> turned = tarnutil.rotate(img, angle=30, background=(255, 255, 255))
)");

  m.def("shift", &Shift, py::arg("img"), py::kw_only(), py::arg("dx"), py::arg("dy") = 0,
        py::arg("background") = py::none(), py::arg("alpha") = true,
        py::arg("threads") = py::none(),
        R"(Moves the picture dx pixels right and dy down inside a frame of the same size.

Fractions mix neighbouring pixels by area; negative values move left and up.

Example:
    >>> moved = tarnutil.shift(img, dx=0.5, dy=-0.25)
)");

  m.def("transform", &Transform, py::arg("img"), py::kw_only(), py::arg("scale") = py::none(),
        py::arg("angle") = 0, py::arg("centre") = py::none(), py::arg("counter_clockwise") = false,
        py::arg("shift") = py::none(), py::arg("background") = py::none(), py::arg("alpha") = true,
        py::arg("threads") = py::none(),
        R"(Runs the whole pipeline in its order: scale, rotate, shift, each skipped when it
would change nothing, exactly as the batch command does.

scale is a factor or (sx, sy); shift is dx or (dx, dy); centre is in pixels of the scaled
image, default its middle.

Example:
    >>> out = tarnutil.transform(img, scale=0.5, angle=30, shift=(0.5, 0.25))
)");

  m.def("load", &Load, py::arg("path"),
        R"(Reads a BMP, PNG, JPEG or TIFF file (chosen by its content) into a new array.

The file's layout and depth are kept: grey files give (H, W) arrays, others (H, W, C) with
colour as blue, green, red (then alpha); 16-bit PNG and TIFF files give uint16. Raises ImageFileError (an OSError) with the reason when the file cannot be read.

Example:
    >>> img = tarnutil.load("photo.png")
    >>> rgb = img[..., ::-1]                          # as red, green, blue
)");

  m.def("save", &Save, py::arg("path"), py::arg("img"), py::kw_only(), py::arg("quality") = 92,
        py::arg("format") = py::none(),
        R"(Writes img to path as the batch command writes its results: through a temporary
file that is flushed and then replaces the target, so no partial file is left.

format is "bmp", "png", "tiff", "jpeg", "webp" or "avif"; by default the extension chooses it.
quality (1 to 100) is the JPEG, WebP or AVIF quality (100: lossless WebP and AVIF); WebP and
AVIF hold 8-bit colour with or without alpha (grey becomes colour). HEIC is read, not written. Colour is taken as blue, green, red, as load() gives it. PNG and TIFF
hold every layout; BMP holds 8-bit colour and JPEG 8-bit grey or colour, so for them 16-bit
samples become 8-bit (v / 257 rounded half up) and alpha is laid over black. Raises
ImageFileError (an OSError) when the file cannot be written; an existing file stays intact.

Example:
    >>> tarnutil.save("small.png", tarnutil.scale(img, sx=0.5))
)");
}
