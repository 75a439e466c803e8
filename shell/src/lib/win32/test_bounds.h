#pragma once
// Bounds a test may shorten. The test build (the client over the stand-in view) reads them from
// its environment; the shipped client always keeps the shipped bound.
//   DUVAREL_TEST_GAMEPAD_IDLE_MS=<ms>  how long a gamepad's play keeps the display on, instead of
//                                      the shipped five minutes
#include <cstdint>

namespace duvarel {

std::int64_t test_bound_ms(const char* variable, std::int64_t shipped_ms);

}  // namespace duvarel
