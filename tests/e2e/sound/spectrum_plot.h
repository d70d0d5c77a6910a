// Magnitude spectra of sample segments drawn as an RGB picture: one band
// per segment, frequency along x, log magnitude up.
#pragma once

#include <cstdint>
#include <vector>

namespace e2e_sound {

struct Spectrum {
  double bin_hz = 0;
  std::vector<double> magnitude;  // |DFT| / n at k * bin_hz, k = 0..bins-1
};

// DFT magnitude of `samples` at `bins` frequencies spaced `bin_hz` apart.
Spectrum dft_magnitude(const std::vector<int16_t>& samples, uint32_t sample_rate, uint32_t bins, double bin_hz);

// One band of `band_height` rows per spectrum, `width` columns (one per
// bin, spectra resampled to the width). RGB888, rows top to bottom.
std::vector<uint8_t> plot_spectra(const std::vector<Spectrum>& spectra, uint32_t width, uint32_t band_height);

}  // namespace e2e_sound
