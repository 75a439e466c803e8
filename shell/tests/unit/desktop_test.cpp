#include <gtest/gtest.h>

#include "lib/core/desktop.h"

namespace duvarel {
namespace {

TEST(Desktop, PageLanguageAndRendererFallback) {
    for (const char* name : {"C", "POSIX", "C.UTF-8", "C.utf8", ""})
        EXPECT_TRUE(is_untranslated_locale(name)) << name;
    for (const char* name : {"pt_BR.UTF-8", "en_US", "pt", "Cy"})
        EXPECT_FALSE(is_untranslated_locale(name)) << name;
    EXPECT_TRUE(use_dmabuf_fallback(true, false, false));  // the player's switch
    EXPECT_TRUE(use_dmabuf_fallback(false, true, false));  // NVIDIA's driver
    EXPECT_FALSE(use_dmabuf_fallback(false, false, false));
    EXPECT_FALSE(use_dmabuf_fallback(true, true, true));  // the engine's variable as the player set it
}

}  // namespace
}  // namespace duvarel
