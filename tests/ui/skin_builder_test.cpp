/*
 * Builds skins from XML text and checks both outcomes. The accepted case feeds in the embedded
 * fixture skin and reads back the window's size, fonts and control attributes. The refused cases
 * feed in short literals and one very deep document, and expect a non-empty reason. Images are
 * looked up during the build, so both tests register the fixture images first.
 */
#include "platform/ui/skin_builder.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/ui/gif_anim.h"
#include "platform/ui/label.h"
#include "platform/ui/resources.h"
#include "tests/ui/test_images.h"

namespace {

// Copies the resource with its explicit length, since the bytes carry no promise of a terminating
// zero.
std::string skinText() {
    const auto bytes = ui::findResource("XML", 7);
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}


}  // namespace

TEST(SkinBuilder, BuildsTheControlsWithTheirAttributes) {
    uitest::registerFixtureImages();
    ui::SkinBuild skin = ui::buildSkin(skinText());
    ASSERT_EQ(skin.error, "");
    EXPECT_EQ(skin.width, 200);
    EXPECT_EQ(skin.height, 120);
    EXPECT_TRUE(skin.transparentBackground);
    ASSERT_EQ(skin.fonts.size(), 2u);
    // Fonts are checked by their place in the list, which is not their id: the entry at index 1
    // has id 0 and is the default.
    EXPECT_EQ(skin.fonts[1].id, 0);
    EXPECT_EQ(skin.fonts[1].face, "微软雅黑");
    EXPECT_EQ(skin.fonts[1].size, 14);
    EXPECT_TRUE(skin.fonts[1].isDefault);
    EXPECT_FALSE(skin.fonts[0].isDefault);

    // The skin keeps ownership of the tree; these raw pointers hold only while it lives.
    auto* layout = dynamic_cast<ui::CVerticalLayoutUI*>(skin.root.get());
    ASSERT_NE(layout, nullptr);
    ASSERT_EQ(layout->GetCount(), 3);
    ui::CControlUI* box = layout->GetItemAt(0);
    EXPECT_EQ(box->GetName(), "box");
    EXPECT_TRUE(box->IsFloat());
    EXPECT_EQ(box->GetFixedWidth(), 40);
    EXPECT_EQ(box->GetFixedHeight(), 20);
    EXPECT_NE(dynamic_cast<ui::CGifAnimUI*>(layout->GetItemAt(1)), nullptr);
    auto* label = dynamic_cast<ui::CLabelUI*>(layout->GetItemAt(2));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetFixedWidth(), 180);
    EXPECT_EQ(label->GetTextStyle(), ui::DT_LEFT);
}

TEST(SkinBuilder, RefusesMalformedOrUnknownContentWithAReason) {
    // With the fixtures registered, PNG:404 fails for its unknown number, not because no PNG
    // exists at all.
    uitest::registerFixtureImages();
    const char* bad[] = {
        "",
        "<Window",
        "<Window><VerticalLayout></Window>",
        "<Skin><VerticalLayout/></Skin>",
        "<Window/>",
        "<Window size=\"200\"><VerticalLayout/></Window>",
        "<Window bktrans=\"yes\"><VerticalLayout/></Window>",
        "<Window><VerticalLayout/><VerticalLayout/></Window>",
        "<Window><Button/></Window>",
        "<Window><VerticalLayout><Control colour=\"#FF000000\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><Control pos=\"1,2,3\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><Control pos=\"10,10,5,20\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><Control pos=\"a,b,c,d\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><Control bkimage=\"PNG:404\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><Control bkimage=\"PNG\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><GifAnim autoplay=\"true\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><Label textcolor=\"#FFF\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><Label font=\"2\"/></VerticalLayout></Window>",
        "<Window><VerticalLayout><Label align=\"justify\"/></VerticalLayout></Window>",
        "<Window><Font id=\"0\" name=\"A\" size=\"0\"/><VerticalLayout/></Window>",
        "<Window><Font id=\"0\" name=\"A\" size=\"9\"/><Font id=\"0\" name=\"B\" size=\"9\"/><VerticalLayout/></Window>",
    };
    for (const char* xml : bad) {
        SCOPED_TRACE(xml);
        const ui::SkinBuild skin = ui::buildSkin(xml);
        EXPECT_NE(skin.error, "");
        // A refused skin must not hand out a partly built tree along with its error.
        EXPECT_EQ(skin.root, nullptr);
    }
    // Nesting deep enough to exhaust a recursive builder's stack.
    std::string deep = "<Window>";
    // Every opening tag gets its closing tag, so a mismatch cannot be what causes the refusal.
    for (int i = 0; i < 100000; ++i) deep += "<VerticalLayout>";
    for (int i = 0; i < 100000; ++i) deep += "</VerticalLayout>";
    deep += "</Window>";
    EXPECT_NE(ui::buildSkin(deep).error, "");
}
