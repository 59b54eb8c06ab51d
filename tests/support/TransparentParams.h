#pragma once

#include "dsp/ChainParams.h"

namespace vlp::test
{

/** The defaults with every stage that changes a steady tone switched off: the chain passes its input through. */
inline ChainParams transparentParams()
{
    auto p = makeDefaultParams();
    p.highPass.enabled = false;
    p.hum.enabled = false;
    p.noise.level = 0;
    p.gate.enabled = false;
    p.eq.enabled = false;
    p.deEsser.enabled = false;
    p.comp.enabled = false;
    p.enhancer.enabled = false;
    p.leveler.enabled = false;
    p.limiter.enabled = false;
    return p;
}

} // namespace vlp::test
