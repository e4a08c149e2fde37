// Image decoding with the Windows Imaging Component. The picture's size is
// read from its header and checked against the bound before any pixel is
// decoded, so that a hostile size or a decompression bomb takes no memory.

#include <wincodec.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "framework/image.hpp"

namespace qv::framework {
namespace {

// An owning reference to a COM object.
template <class T>
class Com {
 public:
  Com() = default;
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
  ~Com() {
    if (p_) p_->Release();
  }
  T** put() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

// COM for the calling thread, for as long as the decoding lasts. A thread
// that has COM already (in any mode) keeps it as it is.
class ComScope {
 public:
  ComScope() {
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    owned_ = SUCCEEDED(hr);
  }
  ~ComScope() {
    if (owned_) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool owned_ = false;
};

std::string too_large() {
  return "the image is larger than " + std::to_string(kMaxImageSide) + " x " + std::to_string(kMaxImageSide) +
         " pixels";
}

std::string failed(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(hr));
  return std::string("failed to decode the image: ") + what + " (" + code + ")";
}

std::uint32_t big_endian32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Some decoders read every pixel as soon as they are handed the picture
// (Wine's PNG decoder does): a PNG's size is taken from its header here
// first. Other formats are checked through the decoder's frame, which
// reads only the header.
bool png_header_too_large(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // Signature, chunk length, "IHDR", width, height.
  if (bytes.size() < 24 || std::memcmp(bytes.data(), kSignature, sizeof(kSignature)) != 0 ||
      std::memcmp(bytes.data() + 12, "IHDR", 4) != 0)
    return false;
  return big_endian32(bytes.data() + 16) > kMaxImageSide || big_endian32(bytes.data() + 20) > kMaxImageSide;
}

}  // namespace

std::expected<Image, std::string> decode_image(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected("failed to decode the image: no bytes");
  if (bytes.size() > 0xFFFFFFFFu) return std::unexpected("failed to decode the image: too many bytes");
  if (png_header_too_large(bytes)) return std::unexpected(too_large());
  ComScope com;
  Com<IWICImagingFactory> factory;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return std::unexpected(failed("no image decoder", hr));
  Com<IWICStream> stream;
  hr = factory->CreateStream(stream.put());
  if (SUCCEEDED(hr))
    hr = stream->InitializeFromMemory(const_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
  if (FAILED(hr)) return std::unexpected(failed("cannot read the bytes", hr));
  Com<IWICBitmapDecoder> decoder;
  hr = factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put());
  if (FAILED(hr)) return std::unexpected(failed("unknown format", hr));
  Com<IWICBitmapFrameDecode> frame;
  hr = decoder->GetFrame(0, frame.put());
  if (FAILED(hr)) return std::unexpected(failed("no picture in the data", hr));
  UINT width = 0, height = 0;
  hr = frame->GetSize(&width, &height);
  if (FAILED(hr)) return std::unexpected(failed("no size in the data", hr));
  if (width > kMaxImageSide || height > kMaxImageSide) return std::unexpected(too_large());
  if (width == 0 || height == 0) return std::unexpected("failed to decode the image: no picture in the data");
  // Four channels whatever the source had, so that every image reads alike;
  // BGRA, which every converter knows, turned into RGBA below.
  Com<IWICFormatConverter> converter;
  hr = factory->CreateFormatConverter(converter.put());
  if (SUCCEEDED(hr))
    hr = converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone, nullptr, 0.0,
                               WICBitmapPaletteTypeCustom);
  if (FAILED(hr)) return std::unexpected(failed("unsupported pixel format", hr));
  std::vector<std::uint8_t> rgba(std::size_t{width} * height * 4);
  hr = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(rgba.size()), rgba.data());
  if (FAILED(hr)) return std::unexpected(failed("broken picture data", hr));
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
  return Image(width, height, std::move(rgba));
}

}  // namespace qv::framework
