// The seeds of the editor's readers: style sheets, panel descriptions, desktop drops and the file
// dialog's output, PNG bitmaps (encoded by the bitmap class, by cairo and by hand), fonts and
// dropped URI lists.
#include "fuzz/seeds/SeedSupport.h"

#include "gui/view/CBitmap.h"

#include <cairo.h>

#include <Poco/Checksum.h>
#include <Poco/DeflatingStream.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace KrvSeeds {

namespace {

// One drop entry as the drop target's fuzz target reads it: type, length, data.
std::string dropEntry(char type, const std::string& data)
{
    // The length is a single byte, so data may hold at most 255 bytes. "/tmp/a.wav" with type 0
    // becomes 0, 10 and then its ten characters.
    return std::string(1, type) + std::string(1, static_cast<char>(data.size())) + data;
}

std::string encoded(const VSTGUI::CBitmap& image)
{
    const auto bytes = image.encodePng();
    return std::string(bytes.begin(), bytes.end());
}

// The closure is the std::string that collects the image. Cairo may deliver the PNG in several
// pieces, so each one is appended.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length)
{
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A PNG of the given IHDR fields and raw scan lines (each with its filter byte), written chunk by
// chunk: the colour types cairo never writes (grey, palette, 16-bit, interlaced).
std::string handMadePng(int w, int h, int depth, int colourType, int interlace, const std::string& lines,
                        const std::string& extraChunks = {})
{
    // The length counts the data alone, while the CRC covers type and data. IEND therefore has
    // length 0 but still a CRC over its four letters.
    auto chunk = [](const std::string& type, const std::string& data) {
        Poco::Checksum crc(Poco::Checksum::TYPE_CRC32);
        crc.update(type + data);
        return be(static_cast<std::uint32_t>(data.size()), 4) + type + data + be(crc.checksum(), 4);
    };
    std::ostringstream deflated(std::ios::binary);
    {
        // PNG image data is a zlib stream, not a gzip one. It must be closed before deflated is
        // read, or the last compressed block and the checksum would be missing.
        Poco::DeflatingOutputStream deflate(deflated, Poco::DeflatingStreamBuf::STREAM_ZLIB);
        deflate << lines;
        deflate.close();
    }
    // The two zeros are the compression and filter methods, for which PNG defines no other value;
    // with them IHDR has its fixed 13 bytes.
    const std::string ihdr = be(static_cast<std::uint32_t>(w), 4) + be(static_cast<std::uint32_t>(h), 4) +
                             bytes({depth, colourType, 0, 0, interlace});
    // Extra chunks go between IHDR and IDAT because a palette and its transparency must come
    // before the image data.
    return "\x89PNG\r\n\x1a\n" + chunk("IHDR", ihdr) + extraChunks + chunk("IDAT", deflated.str()) + chunk("IEND", "");
}

// The smallest TrueType font FreeType takes: one empty glyph and a family name, written table by
// table (head, hhea, maxp, hmtx, loca, glyf, name).
std::string tinyFont()
{
    // The mask lets negative metrics through as two's complement: -200 is written as 0xFF38.
    auto u16 = [](int v) { return be(static_cast<std::uint32_t>(v) & 0xFFFF, 2); };
    auto u32 = [](std::uint32_t v) { return be(v, 4); };
    const std::string head = u32(0x00010000) + u32(0x00010000) + u32(0) + u32(0x5F0F3CF5) + u16(0) + u16(1000) +
                             std::string(16, '\0') + u16(0) + u16(0) + u16(500) + u16(800) + u16(0) + u16(8) + u16(2) +
                             u16(0) + u16(0);
    const std::string hhea = u32(0x00010000) + u16(800) + u16(-200) + u16(0) + u16(500) + u16(0) + u16(0) + u16(500) +
                             u16(1) + u16(0) + u16(0) + std::string(8, '\0') + u16(0) + u16(1);
    // The glyph count has to agree across the tables: one here, one metric in the last field of
    // hhea, one pair in hmtx, and two offsets in loca, which needs one more than there are glyphs.
    const std::string maxp = u32(0x00010000) + u16(1) + std::string(26, '\0');
    const std::string hmtx = u16(500) + u16(0);
    const std::string loca = u16(0) + u16(0);
    // Both loca offsets are 0, so the glyph has no outline and these bytes belong to none; they
    // just keep the table from being empty.
    const std::string glyf(4, '\0');
    // Widens each character to two bytes, which is right for ASCII alone. "Krv Seed" becomes 16
    // bytes, and the lengths in the name table count these bytes, not characters.
    auto utf16 = [&](const std::string& ascii) {
        std::string out;
        for (char c : ascii)
            out += u16(c);
        return out;
    };
    const std::string family = utf16("Krv Seed");
    const std::string style = utf16("Regular");
    // The strings start after a 6-byte header and two 12-byte records, at 30. The family lies at
    // offset 0 of that storage with 16 bytes, and the style follows at offset 16 with 14. A third
    // record would have to change both the count and the 2 in the start offset.
    const std::string name = u16(0) + u16(2) + u16(6 + 2 * 12) + u16(3) + u16(1) + u16(0x409) + u16(1) +
                             u16(static_cast<int>(family.size())) + u16(0) + u16(3) + u16(1) + u16(0x409) + u16(2) +
                             u16(static_cast<int>(style.size())) + u16(static_cast<int>(family.size())) + family +
                             style;
    // The table directory must be sorted by tag, so a new table belongs at its alphabetical place.
    const std::vector<std::pair<std::string, std::string>> tables = {
        {"glyf", glyf}, {"head", head}, {"hhea", hhea}, {"hmtx", hmtx}, {"loca", loca}, {"maxp", maxp}, {"name", name}};
    const int n = static_cast<int>(tables.size());
    // The search fields follow from the table count. For 7 tables the largest power of two is 4,
    // which gives 4 * 16 = 64, its exponent 2 and the rest 7 * 16 - 64 = 48. The constants 64 and
    // 2 hold for 4 to 7 tables; an eighth needs 128 and 3.
    std::string directory = u32(0x00010000) + u16(n) + u16(64) + u16(2) + u16(n * 16 - 64);
    std::string data;
    // Table data begins behind the 12-byte header and the 16-byte records: at 124 for 7 tables.
    std::uint32_t offset = 12 + 16 * static_cast<std::uint32_t>(n);
    for (const auto& [tag, bytes] : tables) {
        // Pads to a multiple of four, which the checksum loop relies on when it reads four bytes a
        // step. The 54 bytes of head get 2 more; the outer modulo adds none to a table that
        // already fits.
        std::string padded = bytes + std::string((4 - bytes.size() % 4) % 4, '\0');
        std::uint32_t sum = 0;
        // Sums big-endian 32-bit words, wrapping on overflow as the font format asks. The cast to
        // uint8_t stops bytes above 0x7F from being sign-extended into the higher bits.
        for (std::size_t i = 0; i < padded.size(); i += 4)
            sum += (std::uint32_t(std::uint8_t(padded[i])) << 24) | (std::uint32_t(std::uint8_t(padded[i + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(padded[i + 2])) << 8) | std::uint8_t(padded[i + 3]);
        // The record states the unpadded length, while the next offset moves on by the padded one:
        // head starts at 128 and is 54 bytes long, and hhea starts at 184.
        directory += tag + u32(sum) + u32(offset) + u32(static_cast<std::uint32_t>(bytes.size()));
        offset += static_cast<std::uint32_t>(padded.size());
        data += padded;
    }
    return directory + data;
}

} // namespace

// ---- Style sheets ----

void styleSeeds()
{
    // The names match what the style sheet target sets up: RED is in the skin's colour table,
    // a.png in the content's folder, skin.png in the skin folder and b.png in neither. The
    // position and size keys share the prefix Panel.rect, which the target passes to readRect, and
    // Panel.loop refers to itself.
    seed("style_sheet",
         "panel",
         "# A content's panel style\n"
         "Panel.color = RED\n"
         "Panel.border.color = #80FF0040\n"
         "Panel.text.color = none\n"
         "Panel.rect.position = 10x20\n"
         "Panel.rect.size = (300, 40)\n"
         "Panel.knob.size = 48*48\n"
         "Panel.font = arial-12-bold-italic\n"
         "Panel.title.font = @DejaVu Sans-10-underline-strikeout\n"
         "Panel.align = center\n"
         "Panel.alpha = 0.5\n"
         "Panel.count = 0x1F\n"
         "Panel.steps = -12px\n"
         "Panel.visible = true\n"
         "Panel.background = a.png\n"
         "Panel.missing = b.png\n"
         "Panel.skin = skin.png\n"
         "Panel.ref = ${Panel.color}\n"
         "Panel.loop = ${Panel.loop}\n"
         "! another comment\n"
         "Panel.long : one \\\n   two\n"
         "Panel.escaped = tab\\tnew\\nline\\u0041\n");
    seed("style_sheet", "empty", "");
}

// ---- Panel descriptions ----

void panelSeeds()
{
    seed("panel_description",
         "grid",
         R"({"items": [{"type": "none"}, {"type": "probe", "class": "knob", "parameter": 5},
                       {"type": "probe", "x": 3, "y": 4}, {"type": "probe", "modal": true},
                       {"type": "panel", "items": [{"type": "probe"}, {"type": "unknown"}]}]})");
    // The lists disagree on purpose: four labels, one of them a number and one empty, against two
    // values, then labels without values and values without labels.
    seed("panel_description",
         "dropdown",
         R"({"items": [{"type": "dropDown", "labels": ["Off", "On", 3, ""], "values": [0, 1.5]},
                       {"type": "dropDown", "labels": ["a"]}, {"type": "dropDown", "values": [1]}]})");
    // Values of the wrong JSON type stand where objects and strings are used elsewhere, and one
    // asset path climbs out of its folder.
    seed("panel_description",
         "odd",
         R"({"items": [3, {"type": 4}, {"type": "probe", "class": 7}], "assets": ["../x", 1]})");
}

// ---- Desktop drops and the file dialog's output ----

void dropSeeds()
{
    seed("drop_package", "files", dropEntry(0, "/tmp/a.wav") + dropEntry(0, "/tmp/b.WAV") + dropEntry(0, "/tmp/c.txt"));
    // The last entry's data begins with a zero byte, so its length is given explicitly.
    seed("drop_package", "mixed", dropEntry(1, "some text") + dropEntry(0, "/") + dropEntry(2, std::string("\0\1", 2)));
    // The first byte stands apart from the text: 0 before a list of paths, 1 alone for the
    // cancelled dialog. It is built as a string of its own because a literal starting with a zero
    // byte would read as empty.
    seed("file_dialog_output", "two", std::string(1, '\0') + "/home/u/a.wav\n/home/u/b c.wav\n");
    seed("file_dialog_output", "crlf", std::string(1, '\0') + "C:/x/a.wav\r\n\r\n");
    seed("file_dialog_output", "cancel", std::string(1, '\1'));
}

// ---- PNG bitmaps ----

void pngSeeds()
{
    // 3 x 2 grey, 8 bits; grey with alpha; a palette of two colours with transparency; 16-bit RGBA.
    seed("png_bitmap", "grey", handMadePng(3, 2, 8, 0, 0, bytes({0, 0, 128, 255, 0, 10, 20, 30})));
    // The second scan line uses filter 1, which adds the pixel to the left: 10, 200 stays as it
    // is, and 0, 50 becomes 10, 250.
    seed("png_bitmap", "grey-alpha", handMadePng(2, 2, 8, 4, 0, bytes({0, 255, 128, 0, 0, 1, 10, 200, 0, 50})));
    // At 2 bits a pixel, 0x1B holds the indices 0, 1, 2 and 3, one for each of the four PLTE
    // colours. tRNS gives alpha to the first two, 255 and 128; the others count as opaque.
    seed("png_bitmap", "palette", handMadePng(4, 1, 2, 3, 0, bytes({0, 0x1B}), [&] {
             const std::string plte = bytes({255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9});
             Poco::Checksum a(Poco::Checksum::TYPE_CRC32);
             a.update("PLTE" + plte);
             const std::string trns = bytes({255, 128});
             Poco::Checksum b(Poco::Checksum::TYPE_CRC32);
             b.update("tRNS" + trns);
             // PLTE has to come before tRNS. The lengths 12 and 2 are written out and must change
             // along with the bytes above.
             return be(12, 4) + "PLTE" + plte + be(a.checksum(), 4) + be(2, 4) + "tRNS" + trns + be(b.checksum(), 4);
         }()));
    // Each row is a filter byte and four 16-bit samples: 0xFFFF, 0, 0x1234, 0x8000 in the first,
    // and 1, 2, 3, 4 in the second, whose high bytes are all zero.
    seed("png_bitmap",
         "rgba16",
         handMadePng(1, 2, 16, 6, 0, bytes({0, 255, 255, 0, 0, 18, 52, 128, 0, 0, 0, 1, 0, 2, 0, 3, 0, 4})));
    // Interlaced 2 x 2 RGB: passes 1 (pixel 0,0), 6 (pixel 1,0) and 7 (row 1).
    seed("png_bitmap",
         "interlaced",
         handMadePng(2, 2, 8, 2, 1, bytes({0, 1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 10, 11, 12})));

    // The factors keep each channel within a byte: red reaches 15 * 16 = 240, green 7 * 32 = 224,
    // and alpha runs from 0 in the left column to 15 * 17 = 255 in the right one.
    VSTGUI::CBitmap gradient(16, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            gradient.setPixel(x,
                              y,
                              VSTGUI::CColor(static_cast<std::uint8_t>(x * 16),
                                             static_cast<std::uint8_t>(y * 32),
                                             200,
                                             static_cast<std::uint8_t>(x * 17)));
    seed("png_bitmap", "translucent", encoded(gradient));
    VSTGUI::CBitmap one(1, 1);
    one.setPixel(0, 0, VSTGUI::kRedCColor);
    seed("png_bitmap", "one-pixel", encoded(one));
    // Other PNG colour types than RGBA, as cairo writes them for opaque and alpha-only surfaces.
    for (const auto& [name, format] : {std::pair{"opaque", CAIRO_FORMAT_RGB24}, {"alpha-only", CAIRO_FORMAT_A8}}) {
        cairo_surface_t* surface = cairo_image_surface_create(format, 5, 3);
        cairo_t* cr = cairo_create(surface);
        cairo_set_source_rgba(cr, 0.2, 0.6, 0.9, 0.7);
        // Fills three pixels of the middle row, so that untouched pixels remain on all sides of
        // the 5 x 3 surface.
        cairo_rectangle(cr, 1, 1, 3, 1);
        cairo_fill(cr);
        cairo_destroy(cr);
        std::string png;
        cairo_surface_write_to_png_stream(surface, &appendPng, &png);
        cairo_surface_destroy(surface);
        seed("png_bitmap", name, png);
    }
}

// ---- Fonts ----

void fontSeeds()
{
    seed("font_data", "tiny.ttf", tinyFont());
    // The smallest face of fonts-dejavu-core, so that it fits the fuzzers' input size whole.
    seed("font_data",
         "DejaVuSansMono-Oblique.ttf",
         readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf"));
    // The cut keeps the table directory at the front of the file, while tables it points to lie
    // beyond the end.
    seed("font_data",
         "truncated",
         readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf").substr(0, 4096));
}

// ---- Dropped URI lists ----

void uriListSeeds()
{
    // Between them the lists hold both line endings, a last line without one, an escaped space, a
    // comment, a foreign scheme and host, an escaped zero byte, and escapes that are not
    // hexadecimal or stop short.
    const char* lists[] = {
        "file:///tmp/a.wav\r\n",
        "file:///tmp/a%20b.wav\r\nfile://localhost/x/y.txt\r\n",
        "# comment\r\nhttp://example.org/a.wav\r\nfile://otherhost/a.wav\r\n",
        "file:///bad%00name.wav\nfile:/ok.wav",
        "file:///%zz%2",
    };
    // Seeds are named by position, list0 to list4, so inserting a list anywhere but at the end
    // renames those after it.
    int i = 0;
    for (const char* list : lists)
        seed("uri_list", "list" + std::to_string(i++), list);
}

} // namespace KrvSeeds
