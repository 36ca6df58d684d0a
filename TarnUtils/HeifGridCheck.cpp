// The boxes of an ISO base media file read for the grid check: the first 'meta' box at the
// top level and in it 'pitm', 'iinf', 'iref', 'iprp' ('ipco' and 'ipma'), 'iloc' and 'idat'
// (the first of each, as the decoder reads them). Every read is checked against the end of the
// box that holds it; nothing is allocated beyond what the file's own bytes hold.
#include "HeifGridCheck.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TarnUtils {

namespace {

constexpr std::uint32_t FourCC(const char (&s)[5]) {
  return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
         std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint32_t(std::uint8_t(s[3]));
}

struct Span {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// Big-endian numbers read from a span in order; a read past its end marks the reader failed
// and gives 0.
class Reader {
 public:
  explicit Reader(Span span) : span_(span) {}
  std::uint64_t Number(unsigned bytes) {
    if (failed_ || bytes > span_.size - at_) {
      failed_ = true;
      return 0;
    }
    std::uint64_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) v = v << 8 | span_.data[at_ + i];
    at_ += bytes;
    return v;
  }
  std::uint32_t U8() { return std::uint32_t(Number(1)); }
  std::uint32_t U16() { return std::uint32_t(Number(2)); }
  std::uint32_t U32() { return std::uint32_t(Number(4)); }
  // A full box's version (its flags are given by Flags()).
  std::uint32_t FullBox() {
    const std::uint32_t word = U32();
    flags_ = word & 0xFFFFFF;
    return word >> 24;
  }
  std::uint32_t Flags() const { return flags_; }
  bool Failed() const { return failed_; }
  // What is left of the span after the bytes read.
  Span Rest() const { return failed_ ? Span{} : Span{span_.data + at_, span_.size - at_}; }

 private:
  Span span_;
  std::size_t at_ = 0;
  std::uint32_t flags_ = 0;
  bool failed_ = false;
};

struct Box {
  std::uint32_t type = 0;
  Span body;
};

// The boxes that fill `span`, in order, or none when one of them runs past its end or its
// header is cut short. A size of 0 means "to the end"; 1, a 64-bit size after the type.
std::optional<std::vector<Box>> Children(Span span, bool stopAtMeta = false) {
  std::vector<Box> boxes;
  std::size_t at = 0;
  while (at < span.size) {
    Reader r({span.data + at, span.size - at});
    std::uint64_t size = r.U32();
    const std::uint32_t type = r.U32();
    std::uint64_t header = 8;
    if (size == 1) {
      size = r.Number(8);
      header = 16;
    } else if (size == 0) {
      size = span.size - at;
    }
    if (r.Failed() || size < header || size > span.size - at) return std::nullopt;
    boxes.push_back({type, {span.data + at + header, std::size_t(size - header)}});
    at += std::size_t(size);
    if (stopAtMeta && type == FourCC("meta")) break;
  }
  return boxes;
}

const Box* First(const std::vector<Box>& boxes, std::uint32_t type) {
  for (const Box& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

// The width and height an 'ispe' property gives.
struct Size {
  std::uint64_t width = 0, height = 0;
};

// The boxes of the 'meta' box the check reads, parsed as far as it needs them.
class Items {
 public:
  // False when a box the check needs is missing or cannot be read.
  bool Read(Span meta, Span file) {
    file_ = file;
    Reader r(meta);
    r.FullBox();
    const auto boxes = Children(r.Rest());
    if (r.Failed() || !boxes) return false;
    const Box* pitm = First(*boxes, FourCC("pitm"));
    const Box* iinf = First(*boxes, FourCC("iinf"));
    const Box* iref = First(*boxes, FourCC("iref"));
    const Box* iprp = First(*boxes, FourCC("iprp"));
    const Box* iloc = First(*boxes, FourCC("iloc"));
    if (const Box* idat = First(*boxes, FourCC("idat"))) idat_ = idat->body;
    if (!pitm || !iinf || !iref || !iprp || !iloc) return false;
    Reader p(pitm->body);
    primary_ = p.FullBox() == 0 ? p.U16() : p.U32();
    if (p.Failed()) return false;
    const auto properties = Children(iprp->body);
    if (!properties) return false;
    const Box* ipco = First(*properties, FourCC("ipco"));
    const Box* ipma = First(*properties, FourCC("ipma"));
    if (!ipco || !ipma) return false;
    ipma_ = ipma->body;
    const auto list = Children(ipco->body);
    if (!list) return false;
    ipco_ = *list;
    iinf_ = iinf->body;
    iref_ = iref->body;
    iloc_ = iloc->body;
    return true;
  }

  std::uint32_t Primary() const { return primary_; }

  // The item's type from its 'infe' entry, or 0.
  std::uint32_t TypeOf(std::uint32_t id) const {
    Reader r(iinf_);
    r.Number(r.FullBox() == 0 ? 2 : 4);  // the entry count; the entries are read as boxes
    const auto entries = Children(r.Rest());
    if (r.Failed() || !entries) return 0;
    for (const Box& e : *entries) {
      if (e.type != FourCC("infe")) continue;
      Reader i(e.body);
      const std::uint32_t version = i.FullBox();
      if (version < 2) continue;  // no item type
      const std::uint32_t itemId = version == 2 ? i.U16() : i.U32();
      i.U16();  // protection index
      const std::uint32_t type = i.U32();
      if (!i.Failed() && itemId == id) return type;
    }
    return 0;
  }

  // The items that the first reference of `type` from `from` names, or none.
  std::optional<std::vector<std::uint32_t>> ReferencesFrom(std::uint32_t from,
                                                           std::uint32_t type) const {
    Reader r(iref_);
    const std::uint32_t idBytes = r.FullBox() == 0 ? 2 : 4;
    const auto refs = Children(r.Rest());
    if (r.Failed() || !refs) return std::nullopt;
    for (const Box& b : *refs) {
      if (b.type != type) continue;
      Reader e(b.body);
      if (e.Number(idBytes) != from) continue;
      const std::uint32_t count = e.U16();
      // Every named item takes idBytes of the box: its count cannot ask for more.
      if (e.Failed() || std::uint64_t(count) * idBytes > e.Rest().size) return std::nullopt;
      std::vector<std::uint32_t> ids(count);
      for (std::uint32_t& id : ids) id = std::uint32_t(e.Number(idBytes));
      return ids;
    }
    return std::nullopt;
  }

  // The items that make a reference of `type` to `to`.
  std::vector<std::uint32_t> ReferencesTo(std::uint32_t to, std::uint32_t type) const {
    std::vector<std::uint32_t> from;
    Reader r(iref_);
    const std::uint32_t idBytes = r.FullBox() == 0 ? 2 : 4;
    const auto refs = Children(r.Rest());
    if (r.Failed() || !refs) return from;
    for (const Box& b : *refs) {
      if (b.type != type) continue;
      Reader e(b.body);
      const std::uint32_t source = std::uint32_t(e.Number(idBytes));
      const std::uint32_t count = e.U16();
      for (std::uint32_t i = 0; i < count && !e.Failed(); ++i)
        if (e.Number(idBytes) == to && !e.Failed()) {
          from.push_back(source);
          break;
        }
    }
    return from;
  }

  // The sizes ('ispe') of the given items, in their order, or none when one of them has no
  // size, or has a property that changes the size it is pasted with (a turn or a crop).
  std::optional<std::vector<Size>> SizesOf(const std::vector<std::uint32_t>& ids) const {
    // The property indexes of each item asked for, from its first 'ipma' entry.
    std::map<std::uint32_t, std::vector<std::uint32_t>> wanted;
    for (std::uint32_t id : ids) wanted.emplace(id, std::vector<std::uint32_t>{});
    std::map<std::uint32_t, bool> seen;
    Reader r(ipma_);
    const std::uint32_t version = r.FullBox();
    const bool wide = (r.Flags() & 1) != 0;
    const std::uint32_t entries = r.U32();
    for (std::uint32_t n = 0; n < entries && !r.Failed(); ++n) {
      const std::uint32_t id = version < 1 ? r.U16() : r.U32();
      const std::uint32_t count = r.U8();
      const auto at = wanted.find(id);
      const bool keep = at != wanted.end() && !seen[id];
      if (keep) seen[id] = true;
      for (std::uint32_t a = 0; a < count && !r.Failed(); ++a) {
        const std::uint32_t index = wide ? r.U16() & 0x7FFF : r.U8() & 0x7F;
        if (keep && !r.Failed()) at->second.push_back(index);
      }
    }
    if (r.Failed()) return std::nullopt;
    std::vector<Size> sizes;
    sizes.reserve(ids.size());
    for (std::uint32_t id : ids) {
      std::optional<Size> size;
      for (std::uint32_t index : wanted[id]) {
        if (index == 0) continue;  // no property
        if (index > ipco_.size()) return std::nullopt;
        const Box& property = ipco_[index - 1];
        if (property.type == FourCC("irot") || property.type == FourCC("clap")) return std::nullopt;
        if (property.type != FourCC("ispe")) continue;
        Reader s(property.body);
        s.FullBox();
        const std::uint64_t width = s.U32(), height = s.U32();
        if (s.Failed()) return std::nullopt;
        size = Size{width, height};  // the last one counts, as each replaces the one before
      }
      if (!size) return std::nullopt;
      sizes.push_back(*size);
    }
    return sizes;
  }

  // The first `want` bytes of the item's data (from the file or from 'idat', its extents in
  // order), or none when they cannot be read.
  std::optional<std::vector<std::uint8_t>> DataStart(std::uint32_t id, std::size_t want) const {
    Reader r(iloc_);
    const std::uint32_t version = r.FullBox();
    if (version > 2) return std::nullopt;
    const std::uint32_t sizes = r.U16();
    const unsigned offsetSize = sizes >> 12, lengthSize = sizes >> 8 & 15,
                   baseSize = sizes >> 4 & 15, indexSize = version >= 1 ? sizes & 15 : 0;
    for (unsigned s : {offsetSize, lengthSize, baseSize, indexSize})
      if (s != 0 && s != 4 && s != 8) return std::nullopt;
    const std::uint32_t items = version < 2 ? r.U16() : r.U32();
    for (std::uint32_t n = 0; n < items && !r.Failed(); ++n) {
      const std::uint32_t itemId = version < 2 ? r.U16() : r.U32();
      const std::uint32_t method = version >= 1 ? r.U16() & 15 : 0;
      const std::uint32_t reference = r.U16();
      const std::uint64_t base = r.Number(baseSize);
      const std::uint32_t extents = r.U16();
      if (itemId != id) {
        for (std::uint32_t e = 0; e < extents && !r.Failed(); ++e)
          r.Number(indexSize), r.Number(offsetSize), r.Number(lengthSize);
        continue;
      }
      // Data in another file, or made of other items, are not read.
      if (r.Failed() || reference != 0 || method > 1) return std::nullopt;
      const Span source = method == 0 ? file_ : idat_;
      std::vector<std::uint8_t> out;
      for (std::uint32_t e = 0; e < extents && out.size() < want; ++e) {
        r.Number(indexSize);
        const std::uint64_t offset = r.Number(offsetSize);
        const std::uint64_t length = r.Number(lengthSize);
        // A length of 0 stands for "the rest of the source", which the check leaves alone.
        if (r.Failed() || length == 0 || offset > UINT64_MAX - base) return std::nullopt;
        const std::uint64_t from = base + offset;
        if (from > source.size || length > source.size - from) return std::nullopt;
        const std::size_t take = std::size_t(std::min<std::uint64_t>(length, want - out.size()));
        out.insert(out.end(), source.data + from, source.data + from + take);
      }
      if (out.size() < want) return std::nullopt;
      return out;
    }
    return std::nullopt;
  }

 private:
  std::uint32_t primary_ = 0;
  Span iinf_, iref_, iloc_, idat_, ipma_, file_;
  std::vector<Box> ipco_;
};

// The problem of the grid item `id`, or "" (also when it is no grid). Once the item is known
// to be a grid, what cannot be read of its layout is a problem too: libheif may read the same
// boxes otherwise (it takes a field size the format does not allow as no field, say), and a
// layout nobody has checked may leave part of the picture unwritten.
std::string GridProblem(const Items& items, std::uint32_t id, std::uint64_t decoderLimit) {
  if (items.TypeOf(id) != FourCC("grid")) return "";
  // The grid's record: version 0, flags (bit 0: 32-bit sizes), rows - 1, columns - 1, width,
  // height. Its shortest form is 8 bytes; the long one, 12.
  auto record = items.DataStart(id, 8);
  if (!record || (*record)[0] != 0) return "its grid's record cannot be read";
  const bool wide = ((*record)[1] & 1) != 0;
  if (wide && !(record = items.DataStart(id, 12))) return "its grid's record cannot be read";
  Reader r({record->data(), record->size()});
  r.U16();
  const std::uint32_t rows = r.U8() + 1, columns = r.U8() + 1;
  const std::uint64_t width = r.Number(wide ? 4 : 2), height = r.Number(wide ? 4 : 2);
  if (width >= decoderLimit || height >= decoderLimit) return "";
  const auto tiles = items.ReferencesFrom(id, FourCC("dimg"));
  if (!tiles) return "its grid's tiles cannot be read";
  if (tiles->size() != std::size_t(rows) * columns)
    return "its grid's record asks for " + std::to_string(rows) + " x " + std::to_string(columns) +
           " tiles and the file gives " + std::to_string(tiles->size());
  const auto sizes = items.SizesOf(*tiles);
  if (!sizes) return "its grid's tiles have no size that can be read, or are turned or cropped";
  // Row by row: each tile at the right of the one before, each row below the one before by
  // its tiles' height, which all tiles of a row share.
  std::uint64_t y = 0;
  for (std::uint32_t row = 0; row < rows && y < height; ++row) {
    std::uint64_t x = 0;
    const std::uint64_t rowHeight = (*sizes)[std::size_t(row) * columns].height;
    for (std::uint32_t column = 0; column < columns; ++column) {
      const Size& tile = (*sizes)[std::size_t(row) * columns + column];
      if (tile.height != rowHeight)
        return "its grid's tiles differ in height in row " + std::to_string(row + 1);
      x += tile.width;
    }
    if (x < width)
      return "its grid's tiles do not cover the image: row " + std::to_string(row + 1) +
             " reaches " + std::to_string(x) + " of its " + std::to_string(width) +
             " pixels across";
    y += rowHeight;
  }
  if (y < height)
    return "its grid's tiles do not cover the image: its rows reach " + std::to_string(y) +
           " of its " + std::to_string(height) + " pixels down";
  return "";
}

}  // namespace

std::string HeifGridProblem(const std::uint8_t* data, std::size_t size,
                            std::uint64_t decoderLimit) {
  const auto top = Children({data, size}, true);
  if (!top) return "";
  const Box* meta = First(*top, FourCC("meta"));
  if (!meta) return "";
  Items items;
  if (!items.Read(meta->body, {data, size})) return "";
  const std::uint32_t primary = items.Primary();
  std::string problem = GridProblem(items, primary, decoderLimit);
  // An auxiliary image of the primary one (its alpha) may be decoded with it.
  for (std::uint32_t aux : items.ReferencesTo(primary, FourCC("auxl")))
    if (problem.empty()) problem = GridProblem(items, aux, decoderLimit);
  return problem;
}

}  // namespace TarnUtils
