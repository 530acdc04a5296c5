#pragma once
// Builds the control tree from a skin's XML text (UTF-8).
//
// The format (element and attribute names are exact; numbers are decimal; colours "#AARRGGBB"):
//
//   <Window size="W,H" bktrans="true">          size: the window's client size (optional);
//                                               bktrans: only what the controls paint is shown
//     <Font id="0" name="FACE" size="14" default="true"/>   one per font; id 0.. in any order
//     <VerticalLayout width="400" height="400">  the one root container
//       <Control name="N" float="true" pos="L,T,R,B" bkimage="PNG:120"/>
//       <GifAnim name="N" float="true" pos="L,T,R,B" bkimage="GIF:118" autoplay="true" autosize="true"/>
//       <Label name="N" float="true" pos="L,T,R,B" text="..." textcolor="#AARRGGBB"
//              disabledtextcolor="#AARRGGBB" font="2" align="left|center|right"/>
//     </VerticalLayout>
//   </Window>
//
// pos: left, top, right, bottom relative to the parent; a floating control is placed at left/top
// with the size right-left by bottom-top (width/height attributes, when given, override it).
// bkimage: an embedded resource, "TYPE:number" (resources.h). Every control also takes
// bkcolor="#AARRGGBB", an opaque fill under its image. autosize: the control takes its
// image's size. Attributes not listed are refused, so a typing error never goes unnoticed.
//
// Failure: a malformed document, an unknown element or attribute, a bad number or colour, a
// missing image resource, or a font index used but not declared gives a result with `error` set
// and no controls. Nothing here throws; any thread (the controls are attached to a paint
// manager later, on the window's thread).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/control.h"

namespace ui {

struct FontSpec {
    int id = 0;
    std::string face;
    int size = 12;  // pixel height of the em
    bool isDefault = false;
};

struct SkinBuild {
    std::string error;  // empty on success
    std::unique_ptr<CControlUI> root;
    int width = 0, height = 0;  // the Window's size attribute; 0 when not given
    bool transparentBackground = false;
    std::vector<FontSpec> fonts;
};

SkinBuild buildSkin(std::string_view xml);

}  // namespace ui
