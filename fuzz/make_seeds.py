#!/usr/bin/env python3
"""Writes the small seed corpus of every fuzz target into fuzz/corpus/<target>/."""
import base64
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())


def version_xml(kind, ident="123456789"):
    return ('<?xml version="1.0" encoding="UTF-8"?><zelm_version version="69110">'
            "<product>QVX</product><version>69110</version><text_version>6.10.10.0</text_version>"
            "<beta_version>0</beta_version><protocol_version>6</protocol_version>"
            f"<kind>{kind}</kind><id>{ident}</id><device_name>pc.example</device_name>"
            "<country_code>276</country_code><user_data>ab</user_data><system_hash>00</system_hash>"
            "<is_agent>False</is_agent><is_admin>True</is_admin><sync_data></sync_data>"
            "<ratio>0.5</ratio><bph_version>False</bph_version>"
            "<my_os_info><client_os>1</client_os></my_os_info></zelm_version>")


def message_xml(code, sp="", sp2="", sp3="", ip=0, data=b"", i32=0):
    x = f'<?xml version="1.0" encoding="UTF-8"?><qvex_message version="69110"><code>{code}</code>'
    x += f"<string_param>{sp}</string_param><string_param_2>{sp2}</string_param_2>"
    x += f"<string_param_3>{sp3}</string_param_3><int_param>{ip}</int_param>"
    x += f"<int32_param>{i32}</int32_param>"
    x += f"<data>{base64.b64encode(data).decode()}</data></qvex_message>"
    return x


def le64(n):
    return struct.pack("<q", n)


def be64(n):
    return struct.pack(">q", n)


def record(code, data):
    return struct.pack("<I", code) + le64(len(data)) + data


def tcp_frame(records):
    z = zlib.compress(records, 9)
    return be64(len(z)) + z


# The relay hello and the frames behind it (flag byte first, see fuzz_hello.cpp).
hellos = {
    "host_idle": message_xml(0, "", "", "", 1, version_xml(1).encode()),
    "host_data": message_xml(0, "", "", "", 0, version_xml(1).encode()),
    "viewer_request": message_xml(0, "987654321", "pinhash", "secret", 0, version_xml(2).encode()),
    "viewer_message": message_xml(0, "", "", "", 2, version_xml(2).encode()),
    "echo": message_xml(0, "", "", "", 0, version_xml(5).encode()),
    "address_book": message_xml(0, "", "", "", 0, version_xml(6).encode()),
}
for name, body in hellos.items():
    put("hello", name, b"\x01" + body.encode())
status = "\ufeff123456789\r\n987 654 321\r\n".encode("utf-8")
put("hello", "viewer_message_query",
    b"\x00" + le64(len(hellos["viewer_message"])) + hellos["viewer_message"].encode()
    + tcp_frame(record(0, message_xml(10, data=status).encode())))
put("hello", "echo_bytes", b"\x00" + le64(len(hellos["echo"])) + hellos["echo"].encode() + b"ping")
put("hello", "negative_length", b"\x00" + le64(-1))
put("hello", "zero_length", b"\x00" + le64(0) + b"abc")

put("qvex_message", "hello", hellos["viewer_request"])
put("qvex_message", "plain", message_xml(10, "a&amp;b", "x\r\ny", "", -5, b"\x00\xff", 7))
put("qvex_message", "utf16", ('<?xml version="1.0" encoding="UTF-16"?>'
                              '<qvex_message version="69110"><code>3</code></qvex_message>')
    .encode("utf-16"))
put("zelm_version", "host", version_xml(1))
put("zelm_version", "viewer", version_xml(2, " 111 222 333 "))

security = ('<?xml version="1.0" encoding="UTF-8"?><qxs_inet_id_security_settings version="69110">'
            "<allow_named_pipe_settings>True</allow_named_pipe_settings><password>AbCd</password>"
            "<tcp_settings_port>5670</tcp_settings_port><allow_tcp_settings>False</allow_tcp_settings>"
            "<language>en</language></qxs_inet_id_security_settings>")
config = ('<?xml version="1.0" encoding="UTF-8"?><qxs_inet_id_config_settings version="69110">'
          "<port_list>5655,5657</port_list><use_ipv6>False</use_ipv6>"
          "<filter_white_list>10.0.0.1;10.0.0.9</filter_white_list>"
          "<filter_black_list>1.2.3.4</filter_black_list><filter_kind>2</filter_kind>"
          "<use_pin>True</use_pin><pin>MTIzNA==</pin><use_transport_acl>True</use_transport_acl>"
          "<transport_acl_data></transport_acl_data></qxs_inet_id_config_settings>")
put("settings", "security_strict", b"\x02" + security.encode())
put("settings", "security_tolerant", b"\x03" + security.encode())
put("settings", "config_strict", b"\x00" + config.encode())
put("settings", "config_tolerant", b"\x01" + config.encode())

acl = ('<?xml version="1.0" encoding="UTF-8"?><qxs_acl version="69110"><enable_inherit>True'
       "</enable_inherit><qxs_ace><id>{A}</id><sid>{U1}</sid><access_mask>255</access_mask>"
       "<allowed>True</allowed><inherited_ace>False</inherited_ace><applies_to>0</applies_to>"
       "</qxs_ace><qxs_ace><id>{B}</id><sid>{G1}</sid><access_mask>4</access_mask>"
       "<allowed>False</allowed><applies_to>2</applies_to></qxs_ace></qxs_acl>")
users = ('<?xml version="1.0" encoding="UTF-8"?><qxs_user_access_context version="69110">'
         "<qxs_user_access_user><id>{U1}</id><active>True</active><name>alice</name>"
         "<password_hash>AB</password_hash></qxs_user_access_user>"
         "<qxs_user_access_group><id>{G1}</id><name>staff</name><members>{U1}</members>"
         "</qxs_user_access_group></qxs_user_access_context>")
put("access_list", "acl", b"\x01" + acl.encode())
put("access_list", "users", b"\x00" + users.encode())

book = ('<?xml version="1.0" encoding="UTF-8"?><ab_entity version="69110"><id>{B1}</id>'
        "<name>Main</name><qxs_ab_group><id>{G}</id><name>Office</name></qxs_ab_group>"
        "<qxs_ab_connection><id>{C}</id><parent_id>{G}</parent_id><ab_id>{B1}</ab_id>"
        "<peer_id>123456789</peer_id><use_internet_id>True</use_internet_id><name>pc</name></qxs_ab_connection></ab_entity>")
put("address_book", "context", b"\x00" + ('<?xml version="1.0" encoding="UTF-8"?>'
                                          '<ab_context version="69110"><ab_list>'
                                          + book.split("?>", 1)[1] + "</ab_list>"
                                          + users.split("?>", 1)[1] + "</ab_context>").encode())
put("address_book", "book", b"\x01" + book.encode())
put("address_book", "connection", b"\x02" + book.split("<qxs_ab_connection>")[0].encode())
put("address_book", "operation", b"\x03" + (
    '<?xml version="1.0" encoding="UTF-8"?><qxs_ab_operation_info version="69110">'
    "<source_address_book_id>{B1}</source_address_book_id><data_1></data_1>"
    "</qxs_ab_operation_info>").encode())

recs = record(500, message_xml(500).encode()) + record(3, b"")
put("transport_frame", "plain_stream", b"\x00" + tcp_frame(recs) + be64(0) + tcp_frame(recs))
put("transport_frame", "keyed_garbage", b"\x01" + be64(32) + bytes(range(32)))
put("transport_frame", "payload", b"\x02" + zlib.compress(recs, 9))
put("transport_frame", "records", b"\x03" + recs)

key_text = ("A1B2C3" * 20 + "\r\n010001\r\n").encode()
put("ab_session", "key_text", b"\x01" + key_text)
put("ab_session", "rsa_blocks", b"\x00" + bytes(128))
put("ab_session", "requests", b"\x03" + record(0, message_xml(530, data=book.encode()).encode())
    + record(0, message_xml(540, "{C},{D}").encode())
    + record(0, message_xml(20, "", data=bytes(128)).encode()))
put("ab_session", "stream", b"\x02" + be64(48) + bytes(48))

put("status_request", "utf8_bom", status)
put("status_request", "utf16le", "\ufeff123456789\r\nabc\n\rdef".encode("utf-16-le"))
put("status_request", "utf16be", "\ufeff123456789\r\n".encode("utf-16-be"))
put("status_request", "latin1", b"12 34 56\xe9\r\n\r\n789")

put("black_list", "utf16_bom", "\ufeff1.2.3.4\r\n10.0.0.\r\n\r\nEvil.Example\r\n".encode("utf-16-le"))
put("black_list", "no_bom", "192.168.1.1\n".encode("utf-16-le"))
put("black_list", "odd", b"\xff\xfe1\x00\r")
