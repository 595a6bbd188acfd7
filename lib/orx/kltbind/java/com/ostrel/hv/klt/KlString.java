package com.ostrel.hv.klt;

/** A text passed to or returned from a native. */
public class KlString {
    public String value_; // member:value_

    public KlString() {}

    public KlString(String value) { value_ = value; } // member:value_
}
