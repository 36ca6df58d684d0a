// PNG image data deflated in bands on several cores (see PngEncodeParallel.h).
//
// Each band after the first starts its deflate stream with the last 32 KB of filtered data
// before it as a preset dictionary, so matches reach back across the band's start as they
// would in one stream; each band but the last ends with an empty stored block (a sync flush),
// which leaves it at a byte boundary with no final-block bit, so the streams joined are one
// valid deflate stream.
#ifndef _WIN32

#include "PngEncodeParallel.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "ImageError.h"
#include "Parallel.h"

namespace TarnUtils::ImageFileDetail {

static_assert(Z_DEFAULT_STRATEGY == 0 && Z_FILTERED == 1 && Z_RLE == 3,
              "PngCompression's strategies are zlib's");

namespace {

constexpr std::size_t kDefaultBandBytes = std::size_t(1) << 20;
constexpr std::size_t kWindowBytes = 32768;                     // deflate's window
constexpr std::size_t kMaxChunkData = std::size_t(1) << 30;     // well below PNG's 2^31 - 1
constexpr std::size_t kMaxDeflateInput = std::size_t(1) << 30;  // zlib counts in 32 bits

// Row `y` of `image` in the file's order into `out` (width * pixel bytes).
void FileOrderRow(const TBitmap& image, std::int32_t y, std::uint8_t* out) {
  const TLayout layout = image.Layout();
  const std::uint8_t* in = image.ScanLine(y);
  const std::size_t width = std::size_t(image.Width());
  const std::size_t channels = layout.Channels;
  if (layout.Bits == 8) {
    if (channels <= 2) {
      std::memcpy(out, in, width * channels);
    } else if (channels == 3) {
      for (std::size_t x = 0; x < width; ++x, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
      }
    } else {
      for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
        out[3] = in[3];
      }
    }
    return;
  }
  // 16 bits: blue and red change places in colour, and every sample is written most
  // significant byte first.
  static constexpr std::array<std::array<std::uint8_t, 4>, 4> source{
      {{0, 0, 0, 0}, {0, 1, 0, 0}, {2, 1, 0, 0}, {2, 1, 0, 3}}};
  const std::array<std::uint8_t, 4>& from = source[channels - 1];
  for (std::size_t x = 0; x < width; ++x, in += 2 * channels) {
    for (std::size_t c = 0; c < channels; ++c, out += 2) {
      std::uint16_t sample;
      std::memcpy(&sample, in + 2 * from[c], 2);
      out[0] = std::uint8_t(sample >> 8);
      out[1] = std::uint8_t(sample);
    }
  }
}

// The neighbour (left a, above b, above left c) nearest to a + b - c, ties to a, then b;
// written without branches, so that the loops over it are vectorised.
inline int PaethPredictor(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// One row filtered by `filter` (not Adaptive) into out[0, n): `row` in the file's order,
// `prior` the row above in the same order (zeros above the first row), `bpp` bytes per pixel.
void FilterRow(PngFilter filter, const std::uint8_t* row, const std::uint8_t* prior, std::size_t n,
               std::size_t bpp, std::uint8_t* out) {
  const std::size_t head = std::min(bpp, n);
  switch (filter) {
    case PngFilter::None:
      std::memcpy(out, row, n);
      return;
    case PngFilter::Sub:
      std::memcpy(out, row, head);
      for (std::size_t i = head; i < n; ++i) out[i] = std::uint8_t(row[i] - row[i - bpp]);
      return;
    case PngFilter::Up:
      for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(row[i] - prior[i]);
      return;
    case PngFilter::Average:
      for (std::size_t i = 0; i < head; ++i) out[i] = std::uint8_t(row[i] - (prior[i] >> 1));
      for (std::size_t i = head; i < n; ++i)
        out[i] = std::uint8_t(row[i] - ((unsigned(row[i - bpp]) + prior[i]) >> 1));
      return;
    default:  // Paeth
      for (std::size_t i = 0; i < head; ++i) out[i] = std::uint8_t(row[i] - prior[i]);
      for (std::size_t i = head; i < n; ++i)
        out[i] = std::uint8_t(row[i] - PaethPredictor(row[i - bpp], prior[i], prior[i - bpp]));
      return;
  }
}

std::uint64_t SignedMagnitudes(const std::uint8_t* bytes, std::size_t n) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < n; ++i) sum += unsigned(std::abs(int(std::int8_t(bytes[i]))));
  return sum;
}

// Filters rows one after another, keeping the row above in the file's order.
class RowFilter {
 public:
  RowFilter(const TBitmap& image, PngFilter filter)
      : image_(image),
        filter_(filter),
        bytes_(std::size_t(image.Width()) * image.Layout().PixelBytes()),
        bpp_(image.Layout().PixelBytes()),
        prior_(bytes_, 0),
        row_(bytes_),
        trial_(filter == PngFilter::Adaptive ? bytes_ : 0),
        best_(trial_.size()) {}

  // Writes row `y` filtered into out[0, bytes + 1); rows must come in order, each the one
  // after the last (or any row first).
  void Filter(std::int32_t y, std::uint8_t* out) {
    if (y != next_) {
      std::fill(prior_.begin(), prior_.end(), std::uint8_t(0));
      if (y > 0) FileOrderRow(image_, y - 1, prior_.data());
    }
    FileOrderRow(image_, y, row_.data());
    PngFilter chosen = filter_;
    if (filter_ == PngFilter::Adaptive) {
      // Each filter in turn into trial_; the best so far kept in best_ (ties to the first).
      chosen = PngFilter::None;
      std::uint64_t best = SignedMagnitudes(row_.data(), bytes_);
      std::memcpy(best_.data(), row_.data(), bytes_);
      for (PngFilter f : {PngFilter::Sub, PngFilter::Up, PngFilter::Average, PngFilter::Paeth}) {
        FilterRow(f, row_.data(), prior_.data(), bytes_, bpp_, trial_.data());
        const std::uint64_t sum = SignedMagnitudes(trial_.data(), bytes_);
        if (sum < best) best = sum, chosen = f, best_.swap(trial_);
      }
      out[0] = std::uint8_t(chosen);
      std::memcpy(out + 1, best_.data(), bytes_);
    } else {
      out[0] = std::uint8_t(chosen);
      FilterRow(chosen, row_.data(), prior_.data(), bytes_, bpp_, out + 1);
    }
    prior_.swap(row_);
    next_ = y + 1;
  }

 private:
  const TBitmap& image_;
  PngFilter filter_;
  std::size_t bytes_, bpp_;
  std::vector<std::uint8_t> prior_, row_, trial_, best_;
  std::int32_t next_ = -1;
};

// A raw deflate stream, freed on every way out.
class Deflater {
 public:
  Deflater(const PngCompression& settings) {
    const int result =
        deflateInit2(&stream_, settings.Level, Z_DEFLATED, -15, 8, settings.Strategy);
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK)
      throw ImageError("PNG encoding failed: zlib refused the compression settings");
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Dictionary(const std::uint8_t* bytes, std::size_t n) {
    if (deflateSetDictionary(&stream_, bytes, uInt(n)) != Z_OK)
      throw ImageError("PNG encoding failed: zlib reported an error");
  }

  // Compresses in[0, n) onto `out`; `flush` as deflate() takes it.
  void Put(const std::uint8_t* in, std::size_t n, int flush, std::vector<std::uint8_t>& out) {
    for (;;) {
      const std::size_t piece = std::min(n, kMaxDeflateInput);
      stream_.next_in = const_cast<Bytef*>(in);
      stream_.avail_in = uInt(piece);
      const int pieceFlush = piece == n ? flush : Z_NO_FLUSH;
      for (;;) {
        if (out.size() - used_ < 65536)
          out.resize(out.size() + std::max<std::size_t>(out.size() / 2, 65536));
        stream_.next_out = out.data() + used_;
        stream_.avail_out = uInt(std::min(out.size() - used_, kMaxDeflateInput));
        const uInt before = stream_.avail_out;
        const int result = deflate(&stream_, pieceFlush);
        used_ += before - stream_.avail_out;
        if (result == Z_STREAM_END) break;
        if (result != Z_OK && result != Z_BUF_ERROR)
          throw ImageError("PNG encoding failed: zlib reported an error");
        // Done when all input is taken and deflate had room to spare for what it flushed.
        if (stream_.avail_in == 0 && stream_.avail_out != 0) break;
      }
      in += piece;
      n -= piece;
      if (n == 0) break;
    }
  }

  std::size_t Used() const { return used_; }

 private:
  z_stream stream_{};
  std::size_t used_ = 0;
};

// The filtered rows of a band, after as many filtered rows before it as fill deflate's window
// (for the band's dictionary).
struct FilteredBand {
  std::vector<std::uint8_t> bytes;
  std::size_t before = 0;  // bytes of the rows before the band
};

void FilterBand(const TBitmap& image, PngFilter filter, std::int32_t first, std::int32_t last,
                FilteredBand& band) {
  const std::size_t rowBytes = PngFilteredRowBytes(image);
  const std::int32_t rowsBefore = std::int32_t(
      std::min<std::size_t>(std::size_t(first), (kWindowBytes + rowBytes - 1) / rowBytes));
  band.bytes.resize(std::size_t(last - first + rowsBefore) * rowBytes);
  band.before = std::size_t(rowsBefore) * rowBytes;
  FilterPngRows(image, filter, first - rowsBefore, last, band.bytes.data());
}

struct Band {
  std::vector<std::uint8_t> data;  // the compressed band
  std::uint32_t adler = 1;         // Adler-32 of its filtered bytes
  std::uint64_t filteredBytes = 0;
};

// Deflates a filtered band into `band`; the last band (`final`) finishes the stream, the
// others end at a byte boundary.
void DeflateBand(const FilteredBand& filtered, const PngCompression& settings, bool final,
                 Band& band) {
  Deflater deflater(settings);
  const std::size_t dictionary = std::min(filtered.before, kWindowBytes);
  if (dictionary)
    deflater.Dictionary(filtered.bytes.data() + filtered.before - dictionary, dictionary);
  const std::uint8_t* rows = filtered.bytes.data() + filtered.before;
  const std::size_t n = filtered.bytes.size() - filtered.before;
  band.data.resize(std::min<std::size_t>(
      deflateBound(nullptr, uLong(std::min(n, kMaxDeflateInput))), kMaxDeflateInput));
  deflater.Put(rows, n, final ? Z_FINISH : Z_SYNC_FLUSH, band.data);
  band.data.resize(deflater.Used());
  band.data.shrink_to_fit();
  std::uint32_t adler = std::uint32_t(adler32(0, nullptr, 0));
  for (std::size_t at = 0; at < n; at += kMaxDeflateInput)
    adler = std::uint32_t(adler32(adler, rows + at, uInt(std::min(n - at, kMaxDeflateInput))));
  band.adler = adler;
  band.filteredBytes = n;
}

void PutUint32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  const std::uint8_t bytes[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16),
                                 std::uint8_t(value >> 8), std::uint8_t(value)};
  out.insert(out.end(), bytes, bytes + 4);
}

// Appends a chunk of type `type` holding the concatenation of `parts`.
void PutChunk(std::vector<std::uint8_t>& out, const char* type,
              std::initializer_list<std::pair<const std::uint8_t*, std::size_t>> parts) {
  std::size_t length = 0;
  for (const auto& part : parts) length += part.second;
  PutUint32(out, std::uint32_t(length));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  for (const auto& part : parts) out.insert(out.end(), part.first, part.first + part.second);
  uLong crc = crc32(0, nullptr, 0);
  for (std::size_t at = start; at < out.size(); at += kMaxChunkData)
    crc = crc32(crc, out.data() + at, uInt(std::min(out.size() - at, kMaxChunkData)));
  PutUint32(out, std::uint32_t(crc));
}

}  // namespace

PngCompression DefaultPngCompression() {
  return PngCompression{};
}

std::size_t PngFilteredRowBytes(const TBitmap& image) {
  return 1 + std::size_t(image.Width()) * image.Layout().PixelBytes();
}

void FilterPngRows(const TBitmap& image, PngFilter filter, std::int32_t first, std::int32_t last,
                   std::uint8_t* out) {
  RowFilter rows(image, filter);
  const std::size_t rowBytes = PngFilteredRowBytes(image);
  for (std::int32_t y = first; y < last; ++y, out += rowBytes) rows.Filter(y, out);
}

void AppendPngImageData(const TBitmap& image, const PngCompression& settings,
                        std::vector<std::uint8_t>& out) {
  const std::size_t rowBytes = PngFilteredRowBytes(image);
  const std::size_t bandBytes = settings.BandBytes ? settings.BandBytes : kDefaultBandBytes;
  const std::int32_t height = image.Height();
  const std::int32_t bandRows = std::int32_t(std::clamp<std::size_t>(
      (bandBytes + rowBytes - 1) / rowBytes, 1, std::size_t(std::max(height, 1))));
  const std::int32_t bandCount = (height + bandRows - 1) / bandRows;
  std::vector<Band> bands(static_cast<std::size_t>(bandCount));

  // The zlib stream: its header (deflate, 32 KB window, the level's class), the bands, and the
  // Adler-32 of all filtered bytes; one IDAT chunk per band (split where a band is large).
  const int levelClass = settings.Level <= 1   ? 0
                         : settings.Level <= 5 ? 1
                         : settings.Level == 6 ? 2
                                               : 3;
  std::uint8_t header[2] = {0x78, std::uint8_t(levelClass << 6)};
  header[1] = std::uint8_t(header[1] + 31 - (header[0] * 256 + header[1]) % 31);
  std::uint32_t adler = std::uint32_t(adler32(0, nullptr, 0));
  // Room for the whole stream at its largest: only the pages written are ever touched, and
  // the file never moves while it grows.
  out.reserve(out.size() + 64 + deflateBound(nullptr, uLong(std::uint64_t(height) * rowBytes)) +
              12 * (std::size_t(bandCount) + 1));
  // Band `b`'s chunks, once every band before it is written; then its memory is let go.
  auto put = [&](std::size_t b) {
    Band& band = bands[b];
    adler = std::uint32_t(adler32_combine(adler, band.adler, z_off_t(band.filteredBytes)));
    const std::uint8_t check[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16),
                                   std::uint8_t(adler >> 8), std::uint8_t(adler)};
    const std::vector<std::uint8_t>& data = band.data;
    for (std::size_t at = 0; at < data.size(); at += kMaxChunkData) {
      const std::size_t piece = std::min(data.size() - at, kMaxChunkData);
      const bool first = b == 0 && at == 0,
                 last = b + 1 == bands.size() && at + piece == data.size();
      PutChunk(out, "IDAT",
               {{header, first ? 2 : 0}, {data.data() + at, piece}, {check, last ? 4 : 0}});
    }
    std::vector<std::uint8_t>().swap(band.data);
  };
  std::mutex writing;
  std::vector<char> compressed(bands.size(), 0);
  std::size_t written = 0;

  // A stop asked for while the bands are compressed ends the save, as one asked for while the
  // file is written does.
  try {
    ParallelRows(bandCount, [&](std::int32_t firstBand, std::int32_t lastBand) {
      FilteredBand filtered;
      for (std::int32_t b = firstBand; b < lastBand; ++b) {
        const std::int32_t first = b * bandRows, last = std::min(height, (b + 1) * bandRows);
        const bool final = last == height;
        FilterBand(image, settings.Filter, first, last, filtered);
        Band band;
        DeflateBand(filtered, settings, final, band);
        if (settings.FlatLevel > 0 && band.data.size() < band.filteredBytes / 8) {
          PngCompression flat = settings;
          flat.Level = settings.FlatLevel;
          flat.Strategy = Z_DEFAULT_STRATEGY;
          Band again;
          DeflateBand(filtered, flat, final, again);
          if (again.data.size() < band.data.size()) band = std::move(again);
        }
        const std::lock_guard<std::mutex> lock(writing);
        bands[std::size_t(b)] = std::move(band);
        compressed[std::size_t(b)] = 1;
        while (written < bands.size() && compressed[written]) put(written++);
      }
    });
  } catch (const ImageError&) {
    if (StopRequested()) throw ImageError("the save was stopped");
    throw;
  }
  PutChunk(out, "IEND", {});
}

}  // namespace TarnUtils::ImageFileDetail

#endif  // !_WIN32
