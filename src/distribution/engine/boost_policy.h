// The Boost.Math policy of the engine: nothing is thrown; outside a
// function's domain the result is NaN, past the double range an infinity.
// Every Boost.Math call of the program passes it (the functions called,
// ibeta, ibetac, ibeta_derivative, gamma_p, gamma_q, lgamma, erfc_inv,
// digamma and expint, hand it to everything they call; Boost's inverses,
// whose root finders fall back on the default policy, are not called).
#ifndef OMBRIX_DISTRIBUTION_ENGINE_BOOST_POLICY_H_
#define OMBRIX_DISTRIBUTION_ENGINE_BOOST_POLICY_H_

#include <boost/math/policies/policy.hpp>

namespace ombrix::distribution::engine {

namespace bmp = boost::math::policies;

using NoThrow =
    bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                bmp::denorm_error<bmp::ignore_error>, bmp::evaluation_error<bmp::ignore_error>,
                bmp::rounding_error<bmp::ignore_error>,
                bmp::indeterminate_result_error<bmp::ignore_error>>;

// The same in double arithmetic without Boost's promotion to long double:
// about ten times faster, for first approximations.
using FastDouble = bmp::normalise<NoThrow, bmp::promote_double<false>>::type;

}  // namespace ombrix::distribution::engine

#endif  // OMBRIX_DISTRIBUTION_ENGINE_BOOST_POLICY_H_
