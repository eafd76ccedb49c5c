// The daemon's state handed to a part at start-up, for every part that reads some of it.
#pragma once
// Start-up hands each part a record of what it reads (its own State type)
// before the part's threads or calls start; the part then reads only that.
template<typename State>
struct enrolld_handed_in
{
    static inline const State* state = nullptr;
};

template<typename State>
void enrolld_hand_in(const State* state)
{
    enrolld_handed_in<State>::state = state;
}

template<typename State>
const State& enrolld_state_of(void)
{
    return *enrolld_handed_in<State>::state;
}
