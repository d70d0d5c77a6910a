/*
 * Measures how strong each of a row of evenly spaced frequencies is in a run of samples, and draws
 * such results as stacked bands of bars. The measuring makes one full pass over the samples per
 * frequency, so its time grows with bins times samples. The drawing takes finished spectra and
 * returns pixels in memory; neither step keeps state between calls.
 */
#include "spectrum_plot.h"

#include <algorithm>
#include <cmath>

namespace e2e_sound {

Spectrum dft_magnitude(const std::vector<int16_t>& samples, uint32_t sample_rate, uint32_t bins, double bin_hz) {
  Spectrum s;
  s.bin_hz = bin_hz;
  s.magnitude.assign(bins, 0.0);
  if (samples.empty() || sample_rate == 0) return s;
  const double n = static_cast<double>(samples.size());
  for (uint32_t k = 0; k < bins; ++k) {
    // Goertzel recurrence for one frequency.
    const double w = 2.0 * M_PI * (k * bin_hz) / sample_rate;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (int16_t v : samples) {
      const double s0 = v + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // The last two states give the DFT value up to a phase, which the magnitude drops. Dividing by
    // n makes runs of different lengths comparable: a steady sine of amplitude 1000 reads about
    // 500.
    const double re = s1 - s2 * std::cos(w);
    const double im = s2 * std::sin(w);
    s.magnitude[k] = std::sqrt(re * re + im * im) / n;
  }
  return s;
}

std::vector<uint8_t> plot_spectra(const std::vector<Spectrum>& spectra, uint32_t width, uint32_t band_height) {
  const uint32_t height = band_height * static_cast<uint32_t>(spectra.size());
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3, 0);
  auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b) {
    if (x >= width || y >= height) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  };
  // Magnitudes from 1 to 32,768 over the band height, logarithmic.
  const double top = std::log10(32768.0);
  for (size_t b = 0; b < spectra.size(); ++b) {
    const Spectrum& s = spectra[b];
    const uint32_t y0 = static_cast<uint32_t>(b) * band_height;
    for (uint32_t x = 0; x < width; ++x) put(x, y0 + band_height - 1, 90, 90, 90);
    // A grid line every 1 kHz.
    if (s.bin_hz > 0 && !s.magnitude.empty()) {
      const double span = s.bin_hz * s.magnitude.size();
      for (double f = 1000; f < span; f += 1000) {
        const uint32_t x = static_cast<uint32_t>(f / span * width);
        for (uint32_t y = y0; y + 1 < y0 + band_height; y += 2) put(x, y, 50, 50, 90);
      }
    }
    if (s.magnitude.empty()) continue;
    for (uint32_t x = 0; x < width; ++x) {
      const size_t k = static_cast<size_t>(x) * s.magnitude.size() / width;
      // Raising to 1 keeps log10 away from zero, so silence gives no bar.
      const double m = std::max(s.magnitude[k], 1.0);
      const double frac = std::clamp(std::log10(m) / top, 0.0, 1.0);
      // In an 80-row band a magnitude of 1000 gives 3 / 4.515 x 78, cut to 51 rows.
      const uint32_t h = static_cast<uint32_t>(frac * (band_height - 2));
      for (uint32_t i = 0; i < h; ++i) put(x, y0 + band_height - 2 - i, 80, 220, 120);
    }
  }
  return rgb;
}

}  // namespace e2e_sound
