// Images through the Windows Imaging Component. A GIF's frames come from it as they are stored (a
// part of the image each, with how to leave it for the next), so the animation is put together
// here, frame by frame, as a viewer shows it.
#include "platform/ui/image_codec.h"

#include <windows.h>
#include <wincodec.h>
// The metadata GUIDs are in no import library: defined here (as selectany data).
#include <initguid.h>
#include <wincodecsdk.h>

#include <algorithm>
#include <array>
#include <utility>

#include "platform/com_apartment.h"
#include "platform/win32/com_reference_win.h"

namespace ui {
namespace {

template <typename T>
using ComPtr = platform::win32::ComReference<T>;

struct Decoder {
    platform::ComApartment com;  // for as long as a decode takes; first, so it is left last
    ComPtr<IWICImagingFactory> factory;
    ComPtr<IWICStream> stream;
    ComPtr<IWICBitmapDecoder> decoder;
};

bool open(Decoder& d, std::span<const std::byte> bytes, std::string& error) {
    if (bytes.empty() || bytes.size() > 0x7FFFFFFF) {
        error = "no image data";
        return false;
    }
    if (FAILED(::CoCreateInstance(CLSID_WICImagingFactory1, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  d.factory.receive()))) {
        error = "the imaging component is not available";
        return false;
    }
    if (FAILED(d.factory->CreateStream(d.stream.out())) ||
        FAILED(d.stream->InitializeFromMemory(reinterpret_cast<BYTE*>(const_cast<std::byte*>(bytes.data())),
                                              static_cast<DWORD>(bytes.size()))) ||
        FAILED(d.factory->CreateDecoderFromStream(d.stream.get(), nullptr, WICDecodeMetadataCacheOnLoad, d.decoder.out()))) {
        error = "the data is no image the imaging component reads";
        return false;
    }
    return true;
}

// One stored frame as premultiplied pixels, of its own size.
std::optional<Bitmap> pixelsOf(Decoder& d, IWICBitmapFrameDecode* frame, std::string& error) {
    ComPtr<IWICFormatConverter> converter;
    UINT width = 0, height = 0;
    if (FAILED(d.factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(frame, GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                     WICBitmapPaletteTypeCustom)) ||
        FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0 || width > 16384 || height > 16384) {
        error = "the image cannot be converted to pixels";
        return std::nullopt;
    }
    Bitmap bitmap(static_cast<int>(width), static_cast<int>(height));
    // 32-bit BGRA with alpha premultiplied is exactly a Bitmap's pixel in memory.
    if (FAILED(converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(bitmap.pixels.size() * 4),
                                     reinterpret_cast<BYTE*>(bitmap.pixels.data())))) {
        error = "the image's pixels cannot be read";
        return std::nullopt;
    }
    return bitmap;
}

// A number among a metadata block's values ("Left" of the image descriptor and the like);
// `fallback` when it is not there.
unsigned metadataNumber(IWICMetadataReader* block, const wchar_t* name, unsigned fallback) {
    PROPVARIANT id;
    ::PropVariantInit(&id);
    id.vt = VT_LPWSTR;
    id.pwszVal = const_cast<wchar_t*>(name);  // only read; never cleared
    PROPVARIANT value;
    ::PropVariantInit(&value);
    unsigned result = fallback;
    if (SUCCEEDED(block->GetValue(nullptr, &id, &value))) {
        if (value.vt == VT_UI1) result = value.bVal;
        if (value.vt == VT_UI2) result = value.uiVal;
        if (value.vt == VT_UI4) result = value.ulVal;
    }
    ::PropVariantClear(&value);
    return result;
}

// Numbers of the metadata blocks of one `format` that a frame or the file carries, each looked
// up as metadataNumber does; `fallback` for those the blocks do not hold. The blocks are read
// directly, not through a query reader: under Wine its query language took almost half of an
// animation's decoding.
template <size_t N>
std::array<unsigned, N> metadataNumbers(IUnknown* holder, const GUID& format, const std::array<const wchar_t*, N>& names,
                                        const std::array<unsigned, N>& fallbacks) {
    std::array<unsigned, N> numbers = fallbacks;
    ComPtr<IWICMetadataBlockReader> blocks;
    UINT count = 0;
    if (FAILED(holder->QueryInterface(IID_IWICMetadataBlockReader, blocks.receive())) ||
        FAILED(blocks->GetCount(&count))) {
        return numbers;  // formats without metadata
    }
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IWICMetadataReader> block;
        GUID blockFormat{};
        if (FAILED(blocks->GetReaderByIndex(i, block.out())) || FAILED(block->GetMetadataFormat(&blockFormat)) ||
            !::IsEqualGUID(blockFormat, format)) {
            continue;
        }
        for (size_t n = 0; n < N; ++n) numbers[n] = metadataNumber(block.get(), names[n], numbers[n]);
        break;
    }
    return numbers;
}

}  // namespace

std::optional<Bitmap> decodeImage(std::span<const std::byte> bytes, std::string& error) {
    Decoder d;
    if (!open(d, bytes, error)) return std::nullopt;
    ComPtr<IWICBitmapFrameDecode> frame;
    if (FAILED(d.decoder->GetFrame(0, frame.out()))) {
        error = "the image has no frame";
        return std::nullopt;
    }
    return pixelsOf(d, frame.get(), error);
}

std::optional<Animation> decodeAnimation(std::span<const std::byte> bytes, std::string& error) {
    Decoder d;
    if (!open(d, bytes, error)) return std::nullopt;
    UINT count = 0;
    if (FAILED(d.decoder->GetFrameCount(&count)) || count == 0) {
        error = "the animation has no frame";
        return std::nullopt;
    }
    Animation animation;
    Bitmap canvas;
    for (UINT i = 0; i < count; ++i) {
        ComPtr<IWICBitmapFrameDecode> frame;
        if (FAILED(d.decoder->GetFrame(i, frame.out()))) break;
        std::optional<Bitmap> pixels = pixelsOf(d, frame.get(), error);
        if (!pixels) break;
        if (i == 0) {
            // The animation's size is the file's screen, or else its first frame's.
            const auto [w, h] = metadataNumbers<2>(d.decoder.get(), GUID_MetadataFormatLSD, {L"Width", L"Height"},
                                                   {static_cast<unsigned>(pixels->width), static_cast<unsigned>(pixels->height)});
            animation.width = std::clamp(static_cast<int>(w), 1, 16384);
            animation.height = std::clamp(static_cast<int>(h), 1, 16384);
            canvas = Bitmap(animation.width, animation.height);
        }
        const auto [leftAt, topAt] = metadataNumbers<2>(frame.get(), GUID_MetadataFormatIMD, {L"Left", L"Top"}, {0, 0});
        const auto [delayCs, disposal] =
            metadataNumbers<2>(frame.get(), GUID_MetadataFormatGCE, {L"Delay", L"Disposal"}, {0, 0});
        const int left = static_cast<int>(leftAt);
        const int top = static_cast<int>(topAt);
        const Rect place = Rect{left, top, left + pixels->width, top + pixels->height};
        const Bitmap before = disposal == 3 ? canvas : Bitmap();
        blendImage(canvas, *pixels, place, canvas.bounds());
        animation.frames.push_back(canvas);
        animation.delays.emplace_back(static_cast<long long>(delayCs) * 10);
        // How the frame leaves the screen for the next one: its place cleared (2), or the screen
        // as it was before it (3); otherwise it stays.
        if (disposal == 2) fillRect(canvas, place, 0, canvas.bounds());
        if (disposal == 3) canvas = before;
    }
    if (animation.frames.empty()) {
        if (error.empty()) error = "the animation has no readable frame";
        return std::nullopt;
    }
    return animation;
}

}  // namespace ui
