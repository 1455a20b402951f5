// The single Boost.Math policy of the program: nothing is thrown; outside a
// function's domain the result is NaN, past the double range an infinity.
// The build makes the same actions Boost's defaults, because its root
// finders (used by ibeta_inv, gamma_p_inv) raise errors with the default
// policy whatever policy the caller passes.
#ifndef OMBRIX_DISTRIBUTION_BOOST_POLICY_H_
#define OMBRIX_DISTRIBUTION_BOOST_POLICY_H_

#include <boost/math/policies/policy.hpp>

namespace ombrix::distribution {

namespace bmp = boost::math::policies;

using NoThrow =
    bmp::policy<bmp::domain_error<bmp::ignore_error>, bmp::pole_error<bmp::ignore_error>,
                bmp::overflow_error<bmp::ignore_error>, bmp::underflow_error<bmp::ignore_error>,
                bmp::denorm_error<bmp::ignore_error>, bmp::evaluation_error<bmp::ignore_error>,
                bmp::rounding_error<bmp::ignore_error>,
                bmp::indeterminate_result_error<bmp::ignore_error>>;

}  // namespace ombrix::distribution

#endif  // OMBRIX_DISTRIBUTION_BOOST_POLICY_H_
