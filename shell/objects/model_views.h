#pragma once
// The shell's views of the wall model and the input settings (model/wall_views.h,
// model/input_operations.h): the page objects, the list of screens, the global object and the
// window hear of the model's changes through them.

namespace tavrel {

// Registers them with the model once; later calls do nothing. At start-up, and wherever one of
// the page objects comes into being first.
void registerModelViews();

} // namespace tavrel
