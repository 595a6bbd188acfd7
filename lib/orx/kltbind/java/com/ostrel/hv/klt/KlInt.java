package com.ostrel.hv.klt;

/** An int returned from a native. */
public class KlInt {
    public int value_; // member:value_

    public KlInt() {}

    public KlInt(int value) { value_ = value; } // member:value_
}
