// The profile form in a DOM: how much each field takes.

import { render } from "preact";
import { expect, it } from "vitest";
import { ProfileView } from "../src/components/ProfileView";
import { mountPoint } from "./support/mount-point";

const mount = mountPoint();

it("takes no more of a value than the assistant reads", () => {
  render(<ProfileView profile={{ fullName: "", birthDate: "", address: "" }} onSave={async () => null} />, mount());
  const limits = Object.fromEntries(
    ["fullName", "birthDate", "address"].map((key) => {
      const field = mount().querySelector<HTMLInputElement | HTMLTextAreaElement>(`#profile-${key}`);
      return [key, field?.maxLength];
    }),
  );
  // 256 characters is what the back end keeps of each value.
  expect(limits).toEqual({ fullName: 256, birthDate: 32, address: 256 });
});
