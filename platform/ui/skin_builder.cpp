/*
 * Turns the XML text of a skin into a SkinBuild: window size, background transparency, font
 * specifications and a tree of controls. buildSkin checks the root element, then passes its child
 * elements to one Builder, whose font() and control() validate what they read; control() calls
 * itself for the children of a layout. A failure travels up as a false or null return, with its
 * message held in the Builder until buildSkin copies it to the result. The tree is handed over
 * only when nothing failed, so a bad attribute deep inside rejects the whole skin.
 */
#include "platform/ui/skin_builder.h"

#include <pugixml.hpp>

#include <charconv>
#include <set>
#include <string>
#include <vector>

#include "platform/ui/gif_anim.h"
#include "platform/ui/label.h"
#include "platform/ui/resources.h"

namespace ui {
namespace {

using Attributes = std::set<std::string_view>;

// The whole text must be one decimal number. from_chars takes no leading space or plus sign, and
// the end comparison rejects leftovers; empty text and numbers too large for int fail through ec.
// The value may have been written even when the result is false ("12px" leaves 12), so use it only
// after true.
bool parseInt(std::string_view text, int& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

// Cuts at each comma and parses the piece before it; the piece without a comma is the last. "1,2"
// gives two values, while "1,2," and "1, 2" fail because an empty or space-led piece is no number.
// Callers check how many values came back.
bool parseInts(std::string_view text, std::vector<int>& values) {
    values.clear();
    while (true) {
        const auto comma = text.find(',');
        int v = 0;
        if (!parseInt(text.substr(0, comma), v)) return false;
        values.push_back(v);
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

bool parseBool(std::string_view text, bool& value) {
    if (text == "true") {
        value = true;
    } else if (text == "false") {
        value = false;
    } else {
        return false;
    }
    return true;
}

// Needs exactly eight hex digits after the '#', so the number always fits 32 bits and alpha can't
// be left out: "#80FF0000" becomes 0x80FF0000.
bool parseColour(std::string_view text, std::uint32_t& argb) {
    if (text.size() != 9 || text[0] != '#') return false;
    const auto [end, ec] = std::from_chars(text.data() + 1, text.data() + text.size(), argb, 16);
    return ec == std::errc() && end == text.data() + text.size();
}

struct Builder {
    std::string error;
    std::set<int> declaredFonts;
    int depth = 0;
    std::vector<int> usedFonts;

    // Keeps only the first message, so a later failure can't hide the cause. The constant false
    // lets bool callers return it directly; callers that return a pointer write "fail(...),
    // nullptr".
    bool fail(const pugi::xml_node& node, const std::string& what) {
        if (error.empty()) error = "<" + std::string(node.name()) + ">: " + what;
        return false;
    }

    bool checkAttributes(const pugi::xml_node& node, const Attributes& allowed) {
        for (const auto& a : node.attributes()) {
            if (!allowed.contains(a.name())) return fail(node, std::string("unknown attribute ") + a.name());
        }
        return true;
    }

    // Attributes every control takes.
    bool common(const pugi::xml_node& node, CControlUI& control) {
        // A missing attribute reads as an empty string in pugixml, so an unnamed control gets the
        // empty name.
        control.setName(node.attribute("name").value());
        if (auto a = node.attribute("float")) {
            bool floating = false;
            if (!parseBool(a.value(), floating)) return fail(node, "float is not true or false");
            control.setFloat(floating);
        }
        if (auto a = node.attribute("pos")) {
            std::vector<int> v;
            // The size test comes first in the chain, before v[2] and v[3] are read. Equal edges
            // are accepted and give a zero size.
            if (!parseInts(a.value(), v) || v.size() != 4 || v[2] < v[0] || v[3] < v[1]) {
                return fail(node, "pos is not left,top,right,bottom");
            }
            // The corner pair becomes a position and a fixed size: "10,20,110,50" gives position
            // 10,20 and size 100 by 30.
            control.setFloatPos(v[0], v[1]);
            control.SetFixedWidth(v[2] - v[0]);
            control.SetFixedHeight(v[3] - v[1]);
        }
        // Runs after pos, so an explicit width or height replaces the size derived from it: with
        // the pos above, width="80" gives 80 by 30.
        for (const char* name : {"width", "height"}) {
            if (auto a = node.attribute(name)) {
                int v = 0;
                if (!parseInt(a.value(), v) || v < 0) return fail(node, std::string(name) + " is not a size");
                if (name[0] == 'w') {
                    control.SetFixedWidth(v);
                } else {
                    control.SetFixedHeight(v);
                }
            }
        }
        if (auto a = node.attribute("bkcolor")) {
            std::uint32_t colour = 0;
            if (!parseColour(a.value(), colour)) return fail(node, "bkcolor is not #AARRGGBB");
            control.setBkColor(colour);
        }
        if (auto a = node.attribute("bkimage")) {
            std::string type;
            int number = 0;
            if (!parseImageKeyText(a.value(), type, number)) return fail(node, "bkimage is not TYPE:number");
            // Looked up while building, so a missing resource is reported against its element. A
            // resource with no bytes counts as missing too. The image itself isn't decoded here.
            if (findResource(type, number).empty()) return fail(node, std::string("no resource ") + a.value());
            control.setBkImage(a.value());
        }
        return true;
    }

    // Splits at the first colon: "PNG:12" gives type "PNG" and number 12. An empty type, a
    // negative number or a second colon ("PNG:1:2") fails.
    static bool parseImageKeyText(std::string_view key, std::string& type, int& number) {
        const auto colon = key.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        type = key.substr(0, colon);
        return parseInt(key.substr(colon + 1), number) && number >= 0;
    }

    // Returns null exactly when fail() has recorded a message, so callers need only test the
    // pointer. Recurses for the children of a VerticalLayout.
    std::unique_ptr<CControlUI> control(const pugi::xml_node& node) {
        const std::string_view kind = node.name();
        // The set holds views of string literals, which last as long as the program, so it can be
        // static and be copied to extend it per kind.
        static const Attributes base{"name", "float", "pos", "width", "height", "bkimage", "bkcolor"};
        if (kind == "Control") {
            auto c = std::make_unique<CControlUI>();
            if (!checkAttributes(node, base) || !common(node, *c)) return nullptr;
            // The default parse options drop comments and whitespace-only text, so only real
            // content, such as an element or text, trips this.
            if (node.first_child()) return fail(node, "a Control holds no children"), nullptr;
            return c;
        }
        if (kind == "GifAnim") {
            auto c = std::make_unique<CGifAnimUI>();
            Attributes allowed = base;
            allowed.insert({"autoplay", "autosize"});
            if (!checkAttributes(node, allowed) || !common(node, *c)) return nullptr;
            bool on = false;
            if (auto a = node.attribute("autoplay")) {
                if (!parseBool(a.value(), on)) return fail(node, "autoplay is not true or false"), nullptr;
                c->setAutoPlay(on);
            }
            if (auto a = node.attribute("autosize")) {
                if (!parseBool(a.value(), on)) return fail(node, "autosize is not true or false"), nullptr;
                c->setAutoSize(on);
            }
            if (c->bkImage().empty()) return fail(node, "a GifAnim needs its bkimage"), nullptr;
            return c;
        }
        if (kind == "Label") {
            auto c = std::make_unique<CLabelUI>();
            Attributes allowed = base;
            allowed.insert({"text", "textcolor", "disabledtextcolor", "font", "align"});
            if (!checkAttributes(node, allowed) || !common(node, *c)) return nullptr;
            c->SetText(node.attribute("text").value());
            std::uint32_t colour = 0;
            if (auto a = node.attribute("textcolor")) {
                if (!parseColour(a.value(), colour)) return fail(node, "textcolor is not #AARRGGBB"), nullptr;
                c->SetTextColor(colour);
            }
            if (auto a = node.attribute("disabledtextcolor")) {
                if (!parseColour(a.value(), colour)) return fail(node, "disabledtextcolor is not #AARRGGBB"), nullptr;
                c->SetDisabledTextColor(colour);
            }
            if (auto a = node.attribute("font")) {
                int font = 0;
                if (!parseInt(a.value(), font) || font < 0) return fail(node, "font is not a font number"), nullptr;
                // Only noted here; buildSkin compares it with the declared fonts at the end, so a
                // Font element may follow the labels that use it.
                usedFonts.push_back(font);
                c->SetFont(font);
            }
            if (auto a = node.attribute("align")) {
                const std::string_view v = a.value();
                if (v == "left") {
                    c->SetTextStyle(DT_LEFT);
                } else if (v == "center") {
                    c->SetTextStyle(DT_CENTER);
                } else if (v == "right") {
                    c->SetTextStyle(DT_RIGHT);
                } else {
                    return fail(node, "align is not left, center or right"), nullptr;
                }
            }
            if (node.first_child()) return fail(node, "a Label holds no children"), nullptr;
            return c;
        }
        if (kind == "VerticalLayout") {
            // Each level is a recursion here; a skin needs a handful.
            if (depth >= 32) return fail(node, "nested too deep"), nullptr;
            auto c = std::make_unique<CVerticalLayoutUI>();
            if (!checkAttributes(node, base) || !common(node, *c)) return nullptr;
            for (const auto& child : node.children()) {
                if (child.type() != pugi::node_element) continue;
                // Raised only around the child call and lowered before the null check, so siblings
                // start at the same depth. The root is at 0, so 32 layouts can nest and the 33rd
                // is refused.
                ++depth;
                auto made = control(child);
                --depth;
                if (!made) return nullptr;
                c->addLocked(std::move(made));
            }
            return c;
        }
        fail(node, "unknown element");
        return nullptr;
    }

    bool font(const pugi::xml_node& node, SkinBuild& out) {
        if (!checkAttributes(node, {"id", "name", "size", "default"})) return false;
        FontSpec spec;
        if (!parseInt(node.attribute("id").value(), spec.id) || spec.id < 0) return fail(node, "id is not a font number");
        // insert() reports whether the id was new, so one call both records it and detects a
        // duplicate.
        if (!declaredFonts.insert(spec.id).second) return fail(node, "font " + std::to_string(spec.id) + " twice");
        spec.face = node.attribute("name").value();
        if (spec.face.empty()) return fail(node, "name (the face) missing");
        if (!parseInt(node.attribute("size").value(), spec.size) || spec.size <= 0 || spec.size > 512) {
            return fail(node, "size is not a font size");
        }
        if (auto a = node.attribute("default")) {
            if (!parseBool(a.value(), spec.isDefault)) return fail(node, "default is not true or false");
        }
        out.fonts.push_back(std::move(spec));
        return true;
    }
};

}  // namespace

// On failure error is set and root stays null, but width, height and transparentBackground may
// already hold parsed values; callers should test the error before using the rest.
SkinBuild buildSkin(std::string_view xml) {
    SkinBuild out;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        out.error = std::string("skin is not well-formed XML: ") + parsed.description() + " at byte " +
                    std::to_string(parsed.offset);
        return out;
    }
    const pugi::xml_node window = doc.document_element();
    Builder b;
    if (std::string_view(window.name()) != "Window") {
        out.error = "the skin's root element is not <Window>";
        return out;
    }
    if (!b.checkAttributes(window, {"size", "bktrans"})) {
        out.error = b.error;
        return out;
    }
    if (auto a = window.attribute("size")) {
        std::vector<int> v;
        // Both sides must lie in 1 to 16384. Without the attribute, the SkinBuild keeps its
        // default size.
        if (!parseInts(a.value(), v) || v.size() != 2 || v[0] <= 0 || v[1] <= 0 || v[0] > 16384 || v[1] > 16384) {
            out.error = "<Window>: size is not width,height";
            return out;
        }
        out.width = v[0];
        out.height = v[1];
    }
    if (auto a = window.attribute("bktrans")) {
        if (!parseBool(a.value(), out.transparentBackground)) {
            out.error = "<Window>: bktrans is not true or false";
            return out;
        }
    }
    std::unique_ptr<CControlUI> root;
    // Fonts and the single root control may come in any order. A break always leaves a message in
    // b.error, which the checks after the loop rely on.
    for (const auto& node : window.children()) {
        if (node.type() != pugi::node_element) continue;
        if (std::string_view(node.name()) == "Font") {
            if (!b.font(node, out)) break;
            continue;
        }
        if (root) {
            b.fail(node, "a second root control");
            break;
        }
        root = b.control(node);
        if (!root) break;
    }
    if (b.error.empty() && !root) b.error = "the skin has no controls";
    // Runs once every Font element has been seen. The empty-error test keeps an earlier failure,
    // which may have stopped the loop before later fonts were read, from being reported as an
    // undeclared font.
    for (int used : b.usedFonts) {
        if (b.error.empty() && !b.declaredFonts.contains(used)) b.error = "font " + std::to_string(used) + " is not declared";
    }
    if (!b.error.empty()) {
        out.error = b.error;
        // Fonts read before the failure are dropped, so a failed build doesn't hand out a partial
        // list.
        out.fonts.clear();
        return out;
    }
    out.root = std::move(root);
    return out;
}

}  // namespace ui
