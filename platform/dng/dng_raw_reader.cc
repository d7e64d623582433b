/*
 * Turns the pixel data of one IFD into a dng_image. ReadIFDImage is the entry point: it rethrows a
 * layout error kept in the IFD, checks the strip or tile tables against the stream length, bounds
 * the size and only then calls a decoder. Uncompressed and deflate data is decoded by libtiff and
 * unpacked row by row here, while other compressions go to LibRaw if the caller allows it. Both
 * paths fill an image with interleaved planes and its origin at 0, 0. Failures found on the way
 * are thrown, so no partial image is returned.
 */
#include "platform/dng/dng_raw_reader.h"

#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/dng/dng_tags.h"
#include "platform/dng/dng_tiff_io.h"

namespace {

constexpr uint32_t kCompressionNone = 1;
constexpr uint32_t kCompressionDeflate = 8;
constexpr uint32_t kCompressionDeflateOld = 32946;

bool LibtiffDecodes(uint32_t compression) {
  return compression == kCompressionNone || compression == kCompressionDeflate ||
         compression == kCompressionDeflateOld;
}

// No real file packs its samples tighter than this; a header that claims more pixels than
// the bytes of the file can hold is refused before anything is allocated.
uint64_t MaxBytesPerFileByte(uint32_t compression) {
  if (compression == kCompressionNone) return 1;
  // Deflate itself cannot expand beyond about 1032 to 1, so 1100 sits just above the limit of the
  // format.
  if (compression == kCompressionDeflate || compression == kCompressionDeflateOld) return 1100;
  return 64;
}

// Picks the smallest unsigned type that holds a sample: 12 bits become ttShort, 24 bits ttLong.
// Values are not rescaled to fill the wider type. Signed data is taken only at 16 bits and
// floating point only at 32.
uint32_t PixelTypeFor(const dng_ifd& ifd) {
  if (ifd.sample_format == 3) {
    if (ifd.bits == 32) return ttFloat;
    ThrowDngError(dng_error_not_yet_implemented, "floating-point samples other than 32-bit");
  }
  if (ifd.sample_format == 2) {
    if (ifd.bits == 16) return ttSShort;
    ThrowDngError(dng_error_not_yet_implemented, "signed samples other than 16-bit");
  }
  if (ifd.sample_format != 1) ThrowBadFormat("sample format");
  if (ifd.bits == 0 || ifd.bits > 32) ThrowBadFormat("bits per sample");
  if (ifd.bits <= 8) return ttByte;
  if (ifd.bits <= 16) return ttShort;
  return ttLong;
}

// Any size other than 1 or 2 is stored as four bytes. memcpy makes the store valid whatever the
// alignment of dst, and leaves the sample in host order.
void StoreSample(uint8_t* dst, uint32_t size, uint32_t value) {
  switch (size) {
    case 1: *dst = static_cast<uint8_t>(value); break;
    case 2: {
      const uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(dst, &v, 2);
      break;
    }
    default: std::memcpy(dst, &value, 4); break;
  }
}

// Unpacks `count` samples of one row of decoded data into the image, `stride` samples apart.
// 8-, 16- and 32-bit samples arrive in host order from libtiff; other widths are packed
// most significant bit first.
void UnpackRow(const uint8_t* src, uint32_t bits, uint32_t count, uint8_t* dst,
               uint32_t dst_size, uint32_t stride) {
  // Distance in bytes between two samples of one plane: 16-bit pixels with a stride of 3 give 6.
  const uint64_t step = uint64_t(dst_size) * stride;
  if (bits == 8) {
    for (uint32_t i = 0; i < count; ++i) StoreSample(dst + i * step, dst_size, src[i]);
  } else if (bits == 16) {
    for (uint32_t i = 0; i < count; ++i) {
      uint16_t v;
      std::memcpy(&v, src + 2 * uint64_t(i), 2);
      StoreSample(dst + i * step, dst_size, v);
    }
  } else if (bits == 32) {
    // The bytes are copied untouched, so this branch serves floats as well as integers.
    for (uint32_t i = 0; i < count; ++i) std::memcpy(dst + i * step, src + 4 * uint64_t(i), 4);
  } else if (bits == 24) {
    // Unlike the odd widths below, these are put together least significant byte first: 01 02 03
    // gives 0x030201.
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* s = src + 3 * uint64_t(i);
      StoreSample(dst + i * step, dst_size, uint32_t(s[0]) | (uint32_t(s[1]) << 8) |
                                                (uint32_t(s[2]) << 16));
    }
  } else {
    // Samples follow each other without padding inside the row. At 12 bits the bytes AB CD EF give
    // 0xABC and 0xDEF: the second sample starts at bit 12, which is byte 1 shifted right by 3.
    uint64_t bit = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t v = 0;
      for (uint32_t b = 0; b < bits; ++b, ++bit) {
        v = (v << 1) | ((src[bit >> 3] >> (7 - (bit & 7))) & 1u);
      }
      StoreSample(dst + i * step, dst_size, v);
    }
  }
}

// A row is padded to a whole byte: 5 samples of 12 bits are 60 bits and take 8 bytes.
uint64_t RowBytes(uint64_t samples, uint32_t bits) { return (samples * bits + 7) / 8; }

// Decodes one strip or tile at a time into a reused buffer, then spreads its rows over the image.
// ReadIFDImage must have checked the tables and bounded the size first.
std::unique_ptr<dng_image> ReadWithLibtiff(dng_stream& stream, const dng_ifd& ifd,
                                           uint32_t pixel_type) {
  // "h": libtiff reads only the directory asked for, not IFD0 (a preview) first.
  dng_tiff_handle tiff(stream, "rmh", dng_error_read_file);
  TIFF* tif = tiff.get();
  if (TIFFSetSubDirectory(tif, ifd.offset) != 1) tiff.Fail(dng_error_bad_format, "directory");
  uint32_t w = 0, h = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  // The size limits were applied to the IFD's width and height, so libtiff has to agree with them
  // before w and h size the image.
  if (w != ifd.width || h != ifd.height) ThrowBadFormat("image size");

  const uint32_t planes = ifd.samples;
  auto image = std::make_unique<dng_image>(dng_rect(0, 0, int32_t(h), int32_t(w)), planes,
                                           pixel_type);
  const uint32_t ps = image->PixelSize();
  // With a single plane both layouts are the same, so planar_config 2 matters only from two planes
  // up. Three separate planes give spp 1 and chunk_planes 3; interleaved they give 3 and 1.
  const bool separate = ifd.planar_config == 2 && planes > 1;
  const uint32_t spp = separate ? 1 : planes;
  const uint32_t chunk_planes = separate ? planes : 1;

  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, tl = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &tl);
    // With sides of at most 65536, four planes and 32 bits, tile_bytes stays within 2^36, so the
    // product cannot wrap before it is compared with the limit.
    if (tw == 0 || tl == 0 || tw > (1u << 16) || tl > (1u << 16)) ThrowBadFormat("tile size");
    const uint64_t tile_row = RowBytes(uint64_t(tw) * spp, ifd.bits);
    const uint64_t tile_bytes = tile_row * tl;
    if (tile_bytes > kMaxImageBytes) ThrowBadFormat("tile size");
    std::vector<uint8_t> buf(tile_bytes);
    for (uint32_t p = 0; p < chunk_planes; ++p) {
      for (uint32_t ty = 0; ty < h; ty += tl) {
        for (uint32_t tx = 0; tx < w; tx += tw) {
          const uint32_t tile = TIFFComputeTile(tif, tx, ty, 0, uint16_t(p));
          const tmsize_t got =
              TIFFReadEncodedTile(tif, tile, buf.data(), static_cast<tmsize_t>(tile_bytes));
          if (got < 0 || uint64_t(got) < tile_bytes) tiff.Fail(dng_error_read_file, "tile");
          // Tiles are stored whole even where they overhang the image. At width 1000 with
          // 256-pixel tiles the last one starts at column 768 and only 232 columns are kept, but
          // source rows still advance by the full tile_row.
          const uint32_t rows = std::min(tl, h - ty);
          const uint32_t cols = std::min(tw, w - tx);
          for (uint32_t r = 0; r < rows; ++r) {
            // For interleaved data p is 0 and this is the start of a pixel; for separate planes p
            // selects the sample within it.
            uint8_t* dst = image->Row(ty + r) + (uint64_t(tx) * planes + p) * ps;
            UnpackRow(buf.data() + r * tile_row, ifd.bits, cols * spp, dst, ps,
                      separate ? planes : 1);
          }
        }
      }
    }
  } else {
    uint32_t rps = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rps);
    // libtiff's default for a missing RowsPerStrip is a huge value meaning a single strip.
    // Clamping it to h keeps the buffer to one image and the rounding below from wrapping.
    if (rps == 0 || rps > h) rps = h;
    const uint64_t row_bytes = RowBytes(uint64_t(w) * spp, ifd.bits);
    const uint32_t strips_per_plane = (h + rps - 1) / rps;
    if (TIFFNumberOfStrips(tif) < uint64_t(strips_per_plane) * chunk_planes) {
      ThrowBadFormat("strip count");
    }
    std::vector<uint8_t> buf(row_bytes * rps);
    for (uint32_t p = 0; p < chunk_planes; ++p) {
      for (uint32_t s = 0; s < strips_per_plane; ++s) {
        const uint32_t y0 = s * rps;
        // The last strip holds just the remaining rows: 1000 rows at 64 per strip make 16 strips,
        // the last with 40. Expecting a full strip there would reject a good file.
        const uint32_t rows = std::min(rps, h - y0);
        const uint64_t need = row_bytes * rows;
        // Strips of separate planes are numbered one plane after the other: with 4 strips per
        // plane, strip 1 of plane 2 is number 9.
        const tmsize_t got = TIFFReadEncodedStrip(tif, p * strips_per_plane + s, buf.data(),
                                                  static_cast<tmsize_t>(need));
        if (got < 0 || uint64_t(got) < need) tiff.Fail(dng_error_read_file, "strip");
        for (uint32_t r = 0; r < rows; ++r) {
          uint8_t* dst = image->Row(y0 + r) + uint64_t(p) * ps;
          UnpackRow(buf.data() + r * row_bytes, ifd.bits, w * spp, dst, ps,
                    separate ? planes : 1);
        }
      }
    }
  }
  return image;
}

// LibRaw opens the file as a whole and selects the raw image itself, so the IFD serves to check
// the result by size. Samples come out as 16 bits whatever ifd.bits says.
std::unique_ptr<dng_image> ReadWithLibraw(dng_stream& stream, const dng_ifd& ifd) {
  auto raw = std::make_unique<LibRaw>();
  int rc;
  if (const uint8_t* mem = stream.MemoryData()) {
    rc = raw->open_buffer(const_cast<uint8_t*>(mem), stream.Length());
  } else {
    rc = raw->open_file(stream.FilePath().c_str());
  }
  if (rc != LIBRAW_SUCCESS) ThrowDngError(dng_error_read_file, libraw_strerror(rc));
  const libraw_image_sizes_t& sizes = raw->imgdata.sizes;
  if (sizes.raw_width != ifd.width || sizes.raw_height != ifd.height) {
    ThrowBadFormat("compressed image size");
  }
  rc = raw->unpack();
  if (rc != LIBRAW_SUCCESS) ThrowDngError(dng_error_read_file, libraw_strerror(rc));

  const libraw_rawdata_t& data = raw->imgdata.rawdata;
  const uint32_t w = ifd.width, h = ifd.height;
  const uint16_t* base = nullptr;
  uint32_t src_planes = 0;
  // The buffer LibRaw filled tells how many samples each source pixel has. Layouts other than
  // these three end in the error below.
  if (data.raw_image != nullptr) {
    base = data.raw_image;
    src_planes = 1;
  } else if (data.color3_image != nullptr) {
    base = &data.color3_image[0][0];
    src_planes = 3;
  } else if (data.color4_image != nullptr) {
    base = &data.color4_image[0][0];
    src_planes = 4;
  } else {
    ThrowDngError(dng_error_read_file, "no raw data");
  }
  const uint32_t planes = ifd.samples;
  // LibRaw may deliver more planes than the IFD declares: with 3 wanted and 4 delivered, the copy
  // below skips the fourth sample of each pixel.
  if (planes > src_planes) ThrowBadFormat("compressed plane count");
  const uint64_t pitch = data.sizes.raw_pitch;  // bytes per row
  // Rows may be padded, so the copy steps by pitch and not by width. A smaller pitch than one row
  // of samples would make the last row read beyond the buffer.
  if (pitch < uint64_t(w) * src_planes * 2) ThrowBadFormat("compressed row pitch");
  auto image = std::make_unique<dng_image>(dng_rect(0, 0, int32_t(h), int32_t(w)), planes,
                                           ttShort);
  for (uint32_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint16_t*>(
        reinterpret_cast<const uint8_t*>(base) + pitch * y);
    auto* dst = reinterpret_cast<uint16_t*>(image->Row(y));
    for (uint32_t x = 0; x < w; ++x) {
      for (uint32_t p = 0; p < planes; ++p) dst[uint64_t(x) * planes + p] = src[uint64_t(x) * src_planes + p];
    }
  }
  return image;
}

// The IFD's description, and its strip or tile tables, must hold before a decoder sees them:
// libtiff would otherwise guess around a damaged table, and read a wrong image as a good one.
void CheckImageLayout(dng_stream& stream, const dng_info& info, const dng_ifd& ifd) {
  const bool tiled = ifd.Find(tcTileWidth) != nullptr || ifd.Find(tcTileLength) != nullptr ||
                     ifd.Find(tcTileOffsets) != nullptr;
  const uint64_t planes = ifd.planar_config == 2 ? ifd.samples : 1;
  uint64_t chunks = 0;
  uint16_t offsets_tag = tcStripOffsets, counts_tag = tcStripByteCounts;
  const char* chunk_name = "strip";
  if (tiled) {
    // One tile tag is enough to select this branch, so the dimensions may still be zero, and they
    // are divisors below.
    if (ifd.tile_width == 0 || ifd.tile_length == 0) ThrowBadFormat("tile size");
    offsets_tag = tcTileOffsets;
    counts_tag = tcTileByteCounts;
    chunk_name = "tile";
    // Rounded up both ways: 1000 x 700 pixels in 256 x 256 tiles need 4 x 3 = 12 tiles, or 36 with
    // three separate planes.
    chunks = (uint64_t(ifd.width) + ifd.tile_width - 1) / ifd.tile_width *
             ((uint64_t(ifd.height) + ifd.tile_length - 1) / ifd.tile_length) * planes;
  } else {
    // A RowsPerStrip that is absent, zero or not below the height means one strip, which matches
    // the clamping in ReadWithLibtiff.
    uint64_t rows_per_strip = ifd.height;
    if (const dng_tiff_entry* e = ifd.Find(tcRowsPerStrip)) {
      const uint32_t v = dng_info::ReadFirstUInt(stream, *e);
      if (v != 0 && v < ifd.height) rows_per_strip = v;
    }
    chunks = (uint64_t(ifd.height) + rows_per_strip - 1) / rows_per_strip * planes;
  }
  // Returns the first `chunks` values of a tag, or an empty vector when the tag is absent; a table
  // that is too short throws instead.
  auto table = [&](uint16_t tag) -> std::vector<uint32_t> {
    const dng_tiff_entry* e = ifd.Find(tag);
    if (e == nullptr) return {};
    dng_info::RequireIntact(stream, *e);
    if (e->type != ttTiffShort && e->type != ttTiffLong) dng_info::ThrowWrongType(*e);
    if (e->count < chunks) {
      dng_info::ThrowWrongCount(*e, "at least " + std::to_string(chunks) + " (one per " +
                                        chunk_name + ")");
    }
    // Extra values are ignored, as libtiff does.
    dng_tiff_entry used = *e;
    used.count = static_cast<uint32_t>(chunks);
    return dng_info::ReadUInts(stream, used, used.count);
  };
  const std::vector<uint32_t> offsets = table(offsets_tag);
  if (offsets.empty()) ThrowBadTag(offsets_tag, "missing");
  // Without byte counts libtiff works them out for uncompressed data, as it always has.
  const std::vector<uint32_t> counts = table(counts_tag);
  for (uint64_t i = 0; i < chunks; ++i) {
    // The sum is taken in 64 bits because a 32-bit offset and count together can pass 4 GiB.
    // Without counts, only the start of each chunk is checked.
    const uint64_t end = uint64_t(offsets[i]) + (counts.empty() ? 0 : counts[i]);
    if (offsets[i] >= info.fStreamLength || end > info.fStreamLength) {
      ThrowBadTag(offsets[i] >= info.fStreamLength ? offsets_tag : counts_tag,
                  std::string(chunk_name) + " " + std::to_string(i) + " at offset " +
                      std::to_string(offsets[i]) + " with " +
                      std::to_string(counts.empty() ? 0 : counts[i]) +
                      " bytes runs past the end of the file (" +
                      std::to_string(info.fStreamLength) + " bytes)");
    }
  }
}

}  // namespace

dng_read_result ReadIFDImage(dng_stream& stream, const dng_info& info, const dng_ifd& ifd,
                             bool allow_libraw) {
  // A damaged description left defaults in the IFD; the tag that lied is the error to give.
  if (ifd.layout_error) std::rethrow_exception(ifd.layout_error);
  // This has to precede CheckImageLayout, where a height of zero would become a zero divisor.
  if (ifd.width == 0 || ifd.height == 0 || ifd.samples == 0 || ifd.samples > 4) {
    ThrowBadFormat("image description");
  }
  CheckImageLayout(stream, info, ifd);
  const uint32_t pixel_type = PixelTypeFor(ifd);
  // Size of the decoded data before widening. A 6000 x 4000 plane of 12 bits has 9000 bytes per
  // row, 36,000,000 in all, but 48,000,000 as ttShort. The first limit applies to the widened
  // size, the second to the stored one.
  const uint64_t stored_bytes = RowBytes(uint64_t(ifd.width) * ifd.samples, ifd.bits) * ifd.height;
  if (uint64_t(ifd.width) * ifd.height * ifd.samples * TagTypeSize(pixel_type) > kMaxImageBytes) {
    ThrowDngError(dng_error_image_too_big_dng, "image too large");
  }
  if (stored_bytes > info.fStreamLength * MaxBytesPerFileByte(ifd.compression)) {
    ThrowBadFormat("image larger than the file can hold");
  }
  dng_read_result result;
  if (LibtiffDecodes(ifd.compression)) {
    result.image = ReadWithLibtiff(stream, ifd, pixel_type);
  } else if (allow_libraw) {
    result.image = ReadWithLibraw(stream, ifd);
    result.decoded_by_libraw = true;
  } else {
    ThrowDngError(dng_error_not_yet_implemented, "compression");
  }
  return result;
}
