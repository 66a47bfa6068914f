// Owns the toolkit's render and image-decoder components, loaded by file name from one folder.
#pragma once

#include <filesystem>
#include <string>

#include "toolkit/soui/SResProvider.h"

namespace tessaly {

class ComponentLoader {
 public:
  static constexpr const char* kRenderModule = "render-skia.so";
  static constexpr const char* kDefaultDecoder = "imgdecoder-gdip";

  explicit ComponentLoader(std::filesystem::path folder, std::string decoderBase = kDefaultDecoder);

  // Each fills `out` with a new reference; false when the module is missing, has no
  // SCreateInstance, or its factory fails. A slot is loaded once; later calls reuse its entry.
  bool CreateRenderFactory(SOUI::IRenderFactory** out);
  bool CreateImgDecoderFactory(SOUI::IImgDecoderFactory** out);
  const std::string& LastError() const { return loader_.LastError(); }

 private:
  template <class T>
  bool Create(const std::string& fileName, T** out);

  std::string decoderBase_;
  // Frees the modules when the loader goes.
  SOUI::SComponentLoader loader_;
};

}  // namespace tessaly
