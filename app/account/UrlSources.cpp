// Boost.URL has no prebuilt library in this Boost; its sources are compiled here, once.
#include <boost/url/src.hpp>
