// The rules feature as other features see it: the pieces its forms are made of.
export { CheckField, NumberField, Section } from "./RulesFields";
