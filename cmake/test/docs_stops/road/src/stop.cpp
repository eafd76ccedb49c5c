// A stop of the fixture's road, named by its page.
namespace road
{
void Stop::take() {}
void handOver() {}
} // namespace road
