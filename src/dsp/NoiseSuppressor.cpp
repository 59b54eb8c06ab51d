#include "NoiseSuppressor.h"

namespace vlp
{

// The product's instantiation is compiled once here; tests instantiate their own with a scripted model.
template class BasicNoiseSuppressor<RnnoiseModel>;

} // namespace vlp
