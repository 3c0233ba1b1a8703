// Magnetic-stripe read through the PED, outside any payment.
#pragma once

#include <string>

struct CardTracks {
  std::string track1, track2, track3;
};

CardTracks RunCardRead();
