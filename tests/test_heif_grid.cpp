// The check of AVIF and HEIC grids against tiles that do not cover the picture: on grids built
// box by box here (each form of the boxes it reads, and what it leaves to the decoder), on the
// fixtures and the fuzzer's find, and, where libheif reads them, through the image-file layer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "HeifGridCheck.h"
#include "ImageFile.h"
#include "TestSupport.h"

using namespace TarnUtils;
using TestSupport::ErrorOf;
using TestSupport::FileBytes;

namespace {

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

void PutBigEndian(Bytes& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i)
    bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * (size - 1 - i)));
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// A box of `type` around `body`, with a 32-bit size, or the 64-bit one (size field 1).
Bytes BoxOf(const char* type, const Bytes& body, bool largeSize = false) {
  Bytes out;
  Append(out, largeSize ? 1 : 8 + body.size(), 4);
  out.insert(out.end(), type, type + 4);
  if (largeSize) Append(out, 16 + body.size(), 8);
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

Bytes FullBoxOf(const char* type, int version, std::uint32_t flags, const Bytes& body) {
  Bytes head;
  Append(head, std::uint64_t(version) << 24 | flags, 4);
  return BoxOf(type, Cat({head, body}));
}

struct Tile {
  std::uint32_t width, height;
  bool rotated = false;  // an 'irot' property beside its size
  bool sized = true;     // an 'ispe' property at all
};

// A grid image (item 1) of tiles (items 2, 3, ...) described field by field.
struct GridFile {
  unsigned rows = 1, columns = 2;
  std::uint32_t width = 128, height = 64;
  std::vector<Tile> tiles = std::vector<Tile>(2, Tile{64, 64});
  bool wideRecord = false;  // 32-bit sizes in the grid's record
  int recordVersion = 0;
  bool wideIds = false;      // 32-bit item IDs and 16-bit property links in every box
  int ilocVersion = 1;       // 0 reads the record from the file; 1 and 2 from 'idat'
  bool inFile = false;       // with version 1 or 2: construction method 0 (the file)
  bool splitRecord = false;  // the record in two extents
  bool largeMeta = false;    // 'meta' with a 64-bit size
  // An auxiliary grid (an alpha) of the same tiles, of this width, as the last item (its
  // record in 'idat' after the primary's).
  std::uint32_t auxiliaryWidth = 0;
};

Bytes Build(const GridFile& g) {
  Bytes record = {std::uint8_t(g.recordVersion), std::uint8_t(g.wideRecord ? 1 : 0),
                  std::uint8_t(g.rows - 1), std::uint8_t(g.columns - 1)};
  Append(record, g.width, g.wideRecord ? 4 : 2);
  Append(record, g.height, g.wideRecord ? 4 : 2);
  const int id = g.wideIds ? 4 : 2;
  const int version = g.wideIds ? 1 : 0;
  const std::size_t auxiliary = g.auxiliaryWidth ? g.tiles.size() + 2 : 0;
  const std::size_t items = g.tiles.size() + (auxiliary ? 2 : 1);
  Bytes auxiliaryRecord = record;
  PutBigEndian(auxiliaryRecord, 4, g.auxiliaryWidth, g.wideRecord ? 4 : 2);

  Bytes pitm;
  Append(pitm, 1, id);
  Bytes iinf;
  Append(iinf, items, 2);
  for (std::size_t i = 1; i <= items; ++i) {
    Bytes infe;
    Append(infe, i, id);
    Append(infe, 0, 2);
    const char* type = i == 1 || i == auxiliary ? "grid" : "av01";
    infe.insert(infe.end(), type, type + 4);
    infe.push_back(0);  // the item's name
    iinf = Cat({iinf, FullBoxOf("infe", g.wideIds ? 3 : 2, 0, infe)});
  }
  Bytes dimg;
  Append(dimg, 1, id);
  Append(dimg, g.tiles.size(), 2);
  for (std::size_t i = 0; i < g.tiles.size(); ++i) Append(dimg, i + 2, id);
  Bytes references = BoxOf("dimg", dimg);
  if (auxiliary) {
    Bytes auxl, auxiliaryTiles = dimg;
    PutBigEndian(auxiliaryTiles, 0, auxiliary, id);
    Append(auxl, auxiliary, id);
    Append(auxl, 1, 2);
    Append(auxl, 1, id);
    references = Cat({references, BoxOf("dimg", auxiliaryTiles), BoxOf("auxl", auxl)});
  }

  // Properties: the grid's size, then each tile's size (and turn).
  Bytes gridSize;
  Append(gridSize, g.width, 4);
  Append(gridSize, g.height, 4);
  Bytes ipco = FullBoxOf("ispe", 0, 0, gridSize);
  Bytes ipma;
  Append(ipma, g.tiles.size() + 1, 4);
  Append(ipma, 1, id);
  ipma.push_back(1);
  Append(ipma, 1, g.wideIds ? 2 : 1);
  std::uint32_t next = 2;
  for (std::size_t i = 0; i < g.tiles.size(); ++i) {
    const Tile& t = g.tiles[i];
    std::vector<std::uint32_t> links;
    if (t.sized) {
      Bytes size;
      Append(size, t.width, 4);
      Append(size, t.height, 4);
      ipco = Cat({ipco, FullBoxOf("ispe", 0, 0, size)});
      links.push_back(next++);
    }
    if (t.rotated) {
      ipco = Cat({ipco, BoxOf("irot", {0})});
      links.push_back(next++ | (g.wideIds ? 0x8000 : 0x80));  // essential
    }
    Append(ipma, i + 2, id);
    ipma.push_back(std::uint8_t(links.size()));
    for (std::uint32_t l : links) Append(ipma, l, g.wideIds ? 2 : 1);
  }
  const Bytes iprp = BoxOf(
      "iprp", Cat({BoxOf("ipco", ipco), FullBoxOf("ipma", version, g.wideIds ? 1 : 0, ipma)}));
  const Bytes ftyp = BoxOf("ftyp", {'a', 'v', 'i', 'f', 0, 0, 0, 0, 'a', 'v', 'i', 'f'});
  const bool fromFile = g.ilocVersion == 0 || g.inFile;
  // The record's place: in 'idat' at 0, or in 'mdat' after 'meta' (known once 'meta' is).
  auto meta = [&](std::uint64_t base) {
    Bytes iloc = {0x44, 0x40};  // 4-byte offsets and lengths, a 4-byte base, no index
    Append(iloc, auxiliary ? 2 : 1, g.ilocVersion < 2 ? 2 : 4);
    Append(iloc, 1, g.ilocVersion < 2 ? 2 : 4);
    if (g.ilocVersion >= 1) Append(iloc, fromFile ? 0 : 1, 2);
    Append(iloc, 0, 2);  // this file
    Append(iloc, base, 4);
    const std::size_t first = g.splitRecord ? 3 : record.size();
    Append(iloc, g.splitRecord ? 2 : 1, 2);
    Append(iloc, 0, 4);
    Append(iloc, first, 4);
    if (g.splitRecord) {
      Append(iloc, first, 4);
      Append(iloc, record.size() - first, 4);
    }
    if (auxiliary) {  // from 'idat', by iloc version 1
      Append(iloc, auxiliary, 2);
      Append(iloc, 1, 2);
      Append(iloc, 0, 2);
      Append(iloc, 0, 4);
      Append(iloc, 1, 2);
      Append(iloc, record.size(), 4);
      Append(iloc, auxiliaryRecord.size(), 4);
    }
    Bytes body;
    Append(body, 0, 4);
    body = Cat({body, BoxOf("hdlr", Bytes(25, 0)), FullBoxOf("pitm", version, 0, pitm),
                FullBoxOf("iloc", g.ilocVersion, 0, iloc), FullBoxOf("iinf", 0, 0, iinf),
                FullBoxOf("iref", version, 0, references), iprp});
    if (!fromFile)
      body = Cat({body, BoxOf("idat", Cat({record, auxiliary ? auxiliaryRecord : Bytes{}}))});
    return BoxOf("meta", body, g.largeMeta);
  };
  if (!fromFile) return Cat({ftyp, meta(0)});
  const std::size_t at = ftyp.size() + meta(0).size() + 8;
  return Cat({ftyp, meta(at), BoxOf("mdat", record)});
}

// Where the `nth` (from 0) box of `type` stands in the file (its type's first byte).
std::size_t FindType(const Bytes& bytes, const char* type, int nth = 0) {
  for (std::size_t i = 4; i + 4 <= bytes.size(); ++i)
    if (std::memcmp(bytes.data() + i, type, 4) == 0 && nth-- == 0) return i;
  ADD_FAILURE() << type << " " << nth;
  return 0;
}

std::string Problem(const Bytes& bytes) {
  return HeifGridProblem(bytes.data(), bytes.size());
}

const char kGap[] = "its grid's tiles do not cover the image: ";
const char kUnsized[] = "its grid's tiles have no size that can be read, or are turned or cropped";

TEST(HeifGridCheck, ReadsEachFormOfTheBoxes) {
  // One grid with a gap on its right, in every form the boxes take: the verdict is the same.
  GridFile gap;
  gap.tiles[1].width = 60;
  const std::string expected = std::string(kGap) + "row 1 reaches 124 of its 128 pixels across";
  const struct {
    const char* name;
    void (*change)(GridFile&);
  } forms[] = {
      {"idat, iloc version 1", [](GridFile&) {}},
      {"file, iloc version 0", [](GridFile& g) { g.ilocVersion = 0; }},
      {"file, iloc version 1", [](GridFile& g) { g.inFile = true; }},
      {"idat, iloc version 2, 32-bit IDs",
       [](GridFile& g) {
         g.ilocVersion = 2;
         g.wideIds = true;
       }},
      {"record in two extents in idat", [](GridFile& g) { g.splitRecord = true; }},
      {"record in two extents in the file",
       [](GridFile& g) {
         g.splitRecord = true;
         g.ilocVersion = 0;
       }},
      {"meta of 64-bit size", [](GridFile& g) { g.largeMeta = true; }},
      {"32-bit record",
       [](GridFile& g) {
         g.wideRecord = true;
         g.splitRecord = true;
       }},
  };
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    GridFile whole;
    form.change(whole);
    EXPECT_EQ(Problem(Build(whole)), "");
    GridFile broken = gap;
    form.change(broken);
    EXPECT_EQ(Problem(Build(broken)), expected);
  }
}

// A grid of rows x columns tiles (given row by row) making a picture of width x height.
GridFile Grid(unsigned rows, unsigned columns, std::uint32_t width, std::uint32_t height,
              std::vector<Tile> tiles, bool wideRecord = false) {
  GridFile g;
  g.rows = rows;
  g.columns = columns;
  g.width = width;
  g.height = height;
  g.tiles = std::move(tiles);
  g.wideRecord = wideRecord;
  return g;
}

struct GridCase {
  const char* name;
  GridFile grid;
  std::string problem;
};

TEST(HeifGridCheck, JudgesTheTilesAsTheyArePasted) {
  const std::vector<GridCase> cases = {
      {"2 x 2 tiles that fill it", Grid(2, 2, 128, 128, {{64, 64}, {64, 64}, {64, 64}, {64, 64}}),
       ""},
      {"tiles larger than the picture (cut at its edges)",
       Grid(2, 2, 120, 100, {{64, 64}, {64, 64}, {64, 64}, {64, 64}}), ""},
      {"tiles of different widths that fill each row",
       Grid(2, 2, 100, 128, {{30, 64}, {70, 64}, {80, 64}, {20, 64}}), ""},
      {"rows of different heights", Grid(2, 1, 64, 100, {{64, 30}, {64, 70}}), ""},
      {"a narrow tile in the second row",
       Grid(2, 2, 128, 128, {{64, 64}, {64, 64}, {64, 64}, {50, 64}}),
       std::string(kGap) + "row 2 reaches 114 of its 128 pixels across"},
      {"tiles too low for the picture",
       Grid(2, 2, 128, 128, {{64, 40}, {64, 40}, {64, 40}, {64, 40}}),
       std::string(kGap) + "its rows reach 80 of its 128 pixels down"},
      {"32-bit sizes, a gap of one pixel", Grid(1, 2, 70000, 64, {{35000, 64}, {34999, 64}}, true),
       std::string(kGap) + "row 1 reaches 69999 of its 70000 pixels across"},
      {"32-bit sizes that fit", Grid(1, 2, 70000, 64, {{35000, 64}, {35000, 64}}, true), ""},
      {"fewer tiles than places", Grid(2, 2, 128, 128, {{64, 64}, {64, 64}, {64, 64}}),
       "its grid's record asks for 2 x 2 tiles and the file gives 3"},
      {"more tiles than places", Grid(1, 1, 64, 64, {{64, 64}, {64, 64}}),
       "its grid's record asks for 1 x 1 tiles and the file gives 2"},
      // A layout the check cannot lay out as the decoder would is refused.
      {"tiles of one row that differ in height", Grid(1, 2, 128, 64, {{64, 64}, {60, 32}}),
       "its grid's tiles differ in height in row 1"},
      {"a turned tile", Grid(1, 2, 128, 64, {{64, 64}, {10, 64, true}}), kUnsized},
      {"a tile without a size", Grid(1, 2, 128, 64, {{64, 64}, {10, 64, false, false}}), kUnsized},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Problem(Build(c.grid)), c.problem);
  }
  // An auxiliary grid of the image (its alpha) is decoded with it, and checked with it.
  GridFile alpha;
  alpha.auxiliaryWidth = 128;
  EXPECT_EQ(Problem(Build(alpha)), "");
  alpha.auxiliaryWidth = 140;
  EXPECT_EQ(Problem(Build(alpha)),
            std::string(kGap) + "row 1 reaches 128 of its 140 pixels across");
}

// Boxes that cannot be read before the grid is found are left to the decoder; a grid whose
// layout cannot be read is refused, whether or not its tiles would have covered it.
TEST(HeifGridCheck, UnreadableBoxesAndUnreadableGrids) {
  const struct {
    const char* name;
    const char* type;
    int offset;  // from the end of the type
    std::uint8_t value;
    const char* problem;
  } cases[] = {
      {"iprp running past meta", "iprp", -8, 0x7F, ""},
      {"meta running past the file", "meta", -8, 0x7F, ""},
      {"iloc version 3", "iloc", 0, 3, "its grid's record cannot be read"},
      {"grid record version 1", "idat", 0, 1, "its grid's record cannot be read"},
      {"a tile's property index past ipco", "ipma", 15, 0x7F, kUnsized},
      {"a tile ID no entry names", "dimg", 5, 9, kUnsized},
  };
  for (const bool covered : {true, false}) {
    GridFile grid;
    if (!covered) grid.tiles[1].width = 60;
    const Bytes good = Build(grid);
    ASSERT_EQ(Problem(good) == "", covered);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (covered ? ", covered" : ", with a gap"));
      Bytes bytes = good;
      bytes[std::size_t(std::ptrdiff_t(FindType(bytes, c.type)) + 4 + c.offset)] = c.value;
      EXPECT_EQ(Problem(bytes), c.problem);
    }
  }
  EXPECT_EQ(HeifGridProblem(nullptr, 0), "");
}

std::string FixturePath(const std::string& name) {
  return TestSupport::TestDataPath("webp-heif/" + name);
}
const char kRegression[] = "../fuzz-regressions/avif-grid-tiles-leave-a-gap.avif";

TEST(HeifGridCheck, FixturesPassAndTheFuzzersFindDoesNot) {
  int checked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           TestSupport::PathOf(TestSupport::TestDataPath("webp-heif")))) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".avif" && extension != ".heic") continue;
    SCOPED_TRACE(entry.path().filename().string());
    const Bytes bytes = FileBytes(entry.path().string());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(Problem(bytes), "");
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no AVIF or HEIC fixture found";
  const Bytes found = FileBytes(FixturePath(kRegression));
  const std::string problem = std::string(kGap) + "row 1 reaches 104 of its 128 pixels across";
  EXPECT_EQ(Problem(found), problem);
  // Every beginning of it: none (until the boxes are in), an unreadable record (the boxes are
  // in, the record cut off), or that verdict.
  bool refused = false;
  for (std::size_t size = 0; size < found.size(); ++size) {
    const Bytes cut(found.begin(), found.begin() + std::ptrdiff_t(size));
    const std::string verdict = Problem(cut);
    EXPECT_TRUE(verdict.empty() || verdict == problem ||
                verdict == "its grid's record cannot be read")
        << size << ": " << verdict;
    refused = refused || !verdict.empty();
  }
  EXPECT_TRUE(refused);
}

}  // namespace

namespace {

TEST(HeifGridCheck, LeavesGridsBeyondTheDecodersLimitToIt) {
  GridFile gap;
  gap.tiles[1].width = 60;
  const Bytes bytes = Build(gap);
  const std::string problem = std::string(kGap) + "row 1 reaches 124 of its 128 pixels across";
  EXPECT_EQ(HeifGridProblem(bytes.data(), bytes.size(), 129), problem);
  EXPECT_EQ(HeifGridProblem(bytes.data(), bytes.size(), 128), "");
  // The grid that claims 20020 x 26725 over tiles of 128 x 64 in all: libheif refuses it by
  // the limit the reader sets from the image's size.
  const Bytes claim =
      FileBytes(FixturePath("../fuzz-regressions/avif-grid-claims-535-megapixels.avif"));
  EXPECT_EQ(HeifGridProblem(claim.data(), claim.size()),
            std::string(kGap) + "row 1 reaches 128 of its 20020 pixels across");
  EXPECT_EQ(HeifGridProblem(claim.data(), claim.size(), 129), "");
}

#ifndef _WIN32
std::uint64_t GetBigEndian(const Bytes& bytes, std::size_t at, int size) {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) value = value << 8 | bytes[at + std::size_t(i)];
  return value;
}

// avif-grid.avif with its grid naming its first tile only: the second ID leaves the 'dimg'
// reference, the boxes around it shrink by its 2 bytes, and so do the file offsets of the
// items' data ('iloc' version 0 with 4-byte offsets and lengths, no base: 14 bytes an item).
Bytes GridOfOneTile() {
  Bytes bytes = FileBytes(FixturePath("avif-grid.avif"));
  const std::size_t dimg = FindType(bytes, "dimg");
  PutBigEndian(bytes, dimg + 6, 1, 2);
  bytes.erase(bytes.begin() + std::ptrdiff_t(dimg + 10), bytes.begin() + std::ptrdiff_t(dimg + 12));
  for (const char* type : {"dimg", "iref", "meta"}) {
    const std::size_t at = FindType(bytes, type) - 4;
    PutBigEndian(bytes, at, GetBigEndian(bytes, at, 4) - 2, 4);
  }
  const std::size_t iloc = FindType(bytes, "iloc");
  EXPECT_EQ(GetBigEndian(bytes, iloc + 4, 6), 0x4400u);
  const std::uint64_t items = GetBigEndian(bytes, iloc + 10, 2);
  for (std::size_t i = 0; i < items; ++i) {
    const std::size_t offset = iloc + 12 + 14 * i + 6;
    PutBigEndian(bytes, offset, GetBigEndian(bytes, offset, 4) - 2, 4);
  }
  return bytes;
}

// avif-grid.avif is a grid of 1 x 2 tiles of 64 x 64 (both sized by its second 'ispe'), its
// record at byte 423 of the file (in 'mdat').
TEST(HeifGridFiles, GridsWhoseTilesDoNotCoverTheImageAreRefused) {
  const struct {
    const char* name;
    const char* type;  // the box changed (none: the file as it is)
    int nth;           // which of them
    int offset;        // from its type
    int size;          // of the value written
    std::uint64_t value;
    std::string message;  // the whole message, or its beginning when it ends in ": "
  } cases[] = {
      {"the fuzzer's find", nullptr, 0, 0, 0, 0,
       "Invalid AVIF: its grid's tiles do not cover the image: row 1 reaches 104 of its 128 "
       "pixels across"},
      {"tiles narrowed to 60", "ispe", 1, 8, 4, 60,
       "Invalid AVIF: its grid's tiles do not cover the image: row 1 reaches 120 of its 128 "
       "pixels across"},
      {"tiles lowered to 32", "ispe", 1, 12, 4, 32,
       "Invalid AVIF: its grid's tiles do not cover the image: its rows reach 32 of its 64 "
       "pixels down"},
      {"three places for two tiles", "mdat", 0, 4 + 3, 1, 2,
       "Invalid AVIF: its grid's record asks for 1 x 3 tiles and the file gives 2"},
      // The check reads nothing of a box past the file's end; libheif refuses the file.
      {"'iprp' running past the file", "iprp", 0, -4, 4, 0x7FFFFFF0u, "Invalid AVIF: "},
      {"'ipco' running past 'iprp'", "ipco", 0, -4, 4, 0x7FFFFFF0u, "Invalid AVIF: "},
  };
  TBitmap kept;
  TestSupport::MakeRandomImage(kept, 5, 4, 3);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = FileBytes(FixturePath(c.type ? "avif-grid.avif" : kRegression));
    ASSERT_FALSE(bytes.empty());
    if (c.type)
      PutBigEndian(bytes, std::size_t(std::ptrdiff_t(FindType(bytes, c.type, c.nth)) + c.offset),
                   c.value, c.size);
    TBitmap image;
    image.Assign(kept);
    const std::string error =
        ErrorOf([&] { LoadImageFromMemory(bytes.data(), bytes.size(), image); });
    if (c.message.back() == ' ')
      EXPECT_EQ(error.substr(0, c.message.size()), c.message) << error;
    else
      EXPECT_EQ(error, c.message);
    EXPECT_TRUE(TestSupport::SameImage(image, kept));
  }
  // The record asks for two tiles; the file names one.
  const Bytes oneTile = GridOfOneTile();
  TBitmap image;
  image.Assign(kept);
  EXPECT_EQ(ErrorOf([&] { LoadImageFromMemory(oneTile.data(), oneTile.size(), image); }),
            "Invalid AVIF: its grid's record asks for 1 x 2 tiles and the file gives 1");
  EXPECT_TRUE(TestSupport::SameImage(image, kept));
  // From a file, too; the grid as made reads.
  EXPECT_EQ(ErrorOf([&] { LoadImageFile(FixturePath("avif-grid.avif"), image); }), "");
  EXPECT_EQ(image.Width(), 128);
  EXPECT_EQ(image.Height(), 64);
  image.Assign(kept);
  EXPECT_EQ(ErrorOf([&] { LoadImageFile(FixturePath(kRegression), image); }),
            "Invalid AVIF: its grid's tiles do not cover the image: row 1 reaches 104 of its 128 "
            "pixels across");
  EXPECT_TRUE(TestSupport::SameImage(image, kept));
  // The fuzzer's second find: tiles that leave a gap, behind an 'iloc' whose base offset is
  // 15 bytes wide, which the format does not allow and libheif reads as no base offset.
  const Bytes unreadable =
      FileBytes(FixturePath("../fuzz-regressions/avif-grid-unreadable-iloc.avif"));
  ASSERT_FALSE(unreadable.empty());
  EXPECT_EQ(ErrorOf([&] { LoadImageFromMemory(unreadable.data(), unreadable.size(), image); }),
            "Invalid AVIF: its grid's record cannot be read");
  EXPECT_TRUE(TestSupport::SameImage(image, kept));
}
#endif  // !_WIN32

}  // namespace
