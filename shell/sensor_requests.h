#pragma once
// The light sensor's HTTP requests: the screens whose brightness follows the sensor ask for a
// reading now and then; the reply's text goes to GlobalShunt, which keeps the readings.

namespace tavrel {

// Installs GlobalShunt's readings and the request sender; on the GUI thread, once. The sender
// lives until exit.
void installSensorRequests();

} // namespace tavrel
