/*
 * Turns toolkit modules into typed factories: each public call names a module file, and Create has
 * the loader make its object and checks it for the wanted interface.
 */
#include "shell/ComponentLoader.h"

namespace tessaly {

ComponentLoader::ComponentLoader(std::filesystem::path folder, std::string decoderBase)
    : decoderBase_(std::move(decoderBase)), loader_(std::move(folder)) {}

template <class T>
bool ComponentLoader::Create(const std::string& fileName, T** out) {
  *out = nullptr;
  SOUI::IObjRef* made = nullptr;
  if (loader_.CreateInstance(fileName, &made) != SOUI::SComponentLoader::Result::Ok) return false;
  *out = dynamic_cast<T*>(made);
  // An object of another type has no taker, so its reference is dropped.
  if (*out == nullptr) {
    made->Release();
    return false;
  }
  return true;
}

bool ComponentLoader::CreateRenderFactory(SOUI::IRenderFactory** out) { return Create(kRenderModule, out); }

bool ComponentLoader::CreateImgDecoderFactory(SOUI::IImgDecoderFactory** out) {
  return Create(decoderBase_ + ".so", out);
}

}  // namespace tessaly
