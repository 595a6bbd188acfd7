package com.ostrel.hv.klt;

/** A message element: name, value and type. */
public class KlElement {
    public String name_; // member:name_
    public String value_; // member:value_
    public String type_; // member:type_

    public KlElement() {}

    public KlElement(String name, String value, String type) { name_ = name; value_ = value; type_ = type; } // member:name_ member:value_ member:type_
}
