// The names of the test patterns and tile statistics, as the screens and test pages offer them.
.pragma library

// Patterns 0 to 22 by the names the screens show; then the tile counter pages (23 to 27).
var patterns = ["Red", "Green", "Blue", "Cyan", "Magenta", "Yellow", "White", "Noise",
    "Black", "Cycle", "Grid", "Smpte", "X Grey", "Y Grey", "X Stepped", "Y Stepped", "Pixel Crawl",
    "Vertical Strip", "Horizontal Strip", "Id", "Sections", "Info", "Stats",
    "Vsync counters", "Frame errors", "Vsync timing", "Phase", "LED errors"]

// The statistics of the "Stats" pattern, 0 to 37.
var statistics = ["Vsync Packets", "Video Packets", "Vsync Drops", "Incomplete Frames",
    "Short Frames", "Long Frames", "Min Vsync", "Average Vsync", "Max Vsync", "Min Phase", "Average Phase",
    "Max Phase", "OC LED Test", "LED Chain Errors", "Firmware", "Factory", "Local Board Temp",
    "Local Board Vref", "LED Board Firmware", "LED Board Temp", "LED Board VDDA", "Hts221 Humidity",
    "Hts221 Temp", "Link", "Stats Packets Received", "Status Packets Received", "Last Communication",
    "Serial", "Inventory", "Uptime", "Total Uptime", "Runtime", "Total Runtime", "Stack Headroom",
    "Pll Unlock", "Gclk Unlock", "Pll Status", "Gclk Status"]
