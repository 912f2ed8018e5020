// The DisplayOptions bit mask: which panels the frame shows, the corner-icon
// and black modes, and the bits the display leaves to the exchange.
#pragma once
#include <cstdint>

constexpr uint32_t kOptionOverview = 0x1;         // "&Graphic Overview"
constexpr uint32_t kOptionNumerical = 0x2;        // "&Numerical Statistics"
constexpr uint32_t kOptionPrecision = 0x4;        // "&Precision Statistics"
constexpr uint32_t kOption3DView = 0x8;           // "&3D View"
constexpr uint32_t kOptionRotate = 0x10;          // "&Rotate 3D View" (only with the 3-D view)
constexpr uint32_t kOptionCurrentWork = 0x20;     // "&Current Work" (+ remaining work on a master)
constexpr uint32_t kOptionBlack = 0x40;           // "&Black": a black frame, nothing drawn
constexpr uint32_t kOptionSystemTray = 0x80;      // "System Tra&y"
constexpr uint32_t kOptionConnectionMask = 0x300; // connection mode 0..3, no display meaning
constexpr int kOptionConnectionShift = 8;
constexpr uint32_t kOptionTransmitWindow = 0x400; // "Tran&smit Between the Hours of"
constexpr uint32_t kOptionTitle = 0x800;          // "&Title"
constexpr uint32_t kOptionCornerIcon = 0x1000;    // "C&orner Icon"

// Without any of these bits the program shows only the corner icon.
constexpr uint32_t kFrameMask = 0x8EF;

inline int IsCornerIconMode(uint32_t options) {
    return (options & kFrameMask) == 0 || (options & kOptionCornerIcon) != 0;
}
