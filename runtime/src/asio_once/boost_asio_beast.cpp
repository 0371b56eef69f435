// The single translation unit that compiles Boost.Asio (with its TLS layer)
// and Boost.Beast. Every user is built with BOOST_ASIO_SEPARATE_COMPILATION
// and BOOST_BEAST_SEPARATE_COMPILATION (public definitions of veska_asio), so
// the heavy implementation is compiled here once instead of in every source.

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
