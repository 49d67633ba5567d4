// The compiled parts of Boost.Asio (with its SSL layer) and Boost.Beast, built once
// here instead of in every file that includes them (BOOST_*_SEPARATE_COMPILATION).
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
